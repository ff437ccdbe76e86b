import { ChevronDown } from 'lucide-react';
import { useMutation, useQuery } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { api } from '../../api/api';
import { toUiError } from '../../api/errors';
import type { ApiKeyInput, ApiKeyView } from '../../api/types';
import { reads } from '../../data/reads';
import { nowSecs, shownName } from '../../lib/format';
import { Button } from '../../ui/Button';
import { DialogFrame } from '../../ui/DialogFrame';
import { ErrorText } from '../../ui/ErrorText';
import { SkeletonRows } from '../../ui/ListCard';
import { Segmented } from '../../ui/Segmented';
import { Select, type SelectOption } from '../../ui/Select';
import { Toggle } from '../../ui/Toggle';
import { cls } from '../../ui/cls';
import { ModelLimitPicker } from './ModelLimitPicker';
import {
  amountFieldValue, checkAmount, checkCount, checkCustomExpiry, checkName, EXPIRY_OPTIONS, expiresAtFor, localTimeValue,
  THIRTY_DAYS, type ExpiryChoice,
} from './rules';

export interface KeyEditorProps {
  /** The edited row; null creates new keys. */
  row: ApiKeyView | null;
  onClose: () => void;
  /** After a save: the number of keys created (creating) or null (editing). */
  onSaved: (created: number | null) => void;
}

// The list element needs a value that is not empty; the site's default group has the empty name.
const DEFAULT_GROUP = '\u0000default';
const optionValue = (group: string) => group || DEFAULT_GROUP;
const groupOf = (value: string) => (value === DEFAULT_GROUP ? '' : value);

function FieldMessage({ text }: { text: string | null }) {
  return text ? <p className="field-message">{text}</p> : null;
}

/** The dialog that creates one or several keys, or edits one. */
export function KeyEditor({ row, onClose, onSaved }: KeyEditorProps) {
  const editing = row !== null;
  // The whole name: the list's is cut, and saving the cut one would rename the key.
  const [name, setName] = useState(row?.fullName ?? '');
  // null: no group chosen yet. A row's group may be the empty name, the site's default group.
  const [chosenGroup, setGroup] = useState<string | null>(row ? row.group : null);
  const groupsRead = useQuery(reads.groups('key-editor'));
  const currency = useQuery({ queryKey: ['currency'], queryFn: () => api.currency(), gcTime: 0 }).data ?? null;
  // Groups that cannot be read leave none to choose from, and say why.
  const groups = groupsRead.isError ? [] : (groupsRead.data ?? null);
  const group = chosenGroup ?? groups?.[0]?.name ?? null;
  const [retry, setRetry] = useState(row?.crossGroupRetry ?? false);
  const [expiry, setExpiry] = useState<ExpiryChoice>(row?.expiresAt != null ? 'custom' : 'never');
  const [customTime, setCustomTime] = useState(row?.expiresAt != null ? localTimeValue(row.expiresAt) : '');
  const [touched, setTouched] = useState(false);
  const [unlimited, setUnlimited] = useState(row ? row.unlimited : true);
  const [amount, setAmount] = useState(row && !row.unlimited ? amountFieldValue(row.amount) : '');
  const [limits, setLimits] = useState<string[]>(row?.modelLimits ?? []);
  const [initialLimits] = useState<string[]>(row?.modelLimits ?? []);
  const [ips, setIps] = useState(row?.allowIps ?? '');
  const [count, setCount] = useState('1');
  const [advanced, setAdvanced] = useState(Boolean(row && (row.modelLimits.length || row.allowIps)));
  const save = useMutation({
    mutationFn: (input: ApiKeyInput) => (row ? api.apiKeyUpdate(row.id, input).then(() => null) : api.apiKeyCreate(input)),
  });
  const saving = save.isPending;
  // A failed save says why; before any save, a failed read of the groups does.
  const failure = save.isIdle ? groupsRead.error : save.error;
  const error = failure ? toUiError(failure).message : null;
  const errorRef = useRef<HTMLParagraphElement>(null);

  useEffect(() => {
    if (error) errorRef.current?.scrollIntoView({ block: 'nearest' });
  }, [error]);

  const tokens = currency?.tokens ?? false;
  const now = nowSecs();
  const nameCheck = checkName(name, row?.fullName);
  const amountCheck = unlimited ? null : checkAmount(amount, tokens);
  const expiryKept = editing && !touched;
  const expiryCheck = expiry === 'custom' && !expiryKept ? checkCustomExpiry(customTime, now) : null;
  const countCheck = editing ? null : checkCount(count);
  const ready =
    nameCheck.ok && group !== null && (amountCheck?.ok ?? true) && (expiryCheck?.ok ?? true) && (countCheck?.ok ?? true);

  const groupOptions: SelectOption[] = (groups ?? []).map((g) => ({
    value: optionValue(g.name),
    label: shownName(g.name || '默认'),
    hint: g.desc || undefined,
  }));
  if (row && groups && !groups.some((g) => g.name === row.group)) {
    groupOptions.unshift({ value: optionValue(row.group), label: shownName(row.group || '默认') });
  }

  function chooseExpiry(next: string) {
    const choice = next as ExpiryChoice;
    setExpiry(choice);
    setTouched(true);
    if (choice === 'custom' && !customTime) setCustomTime(localTimeValue(nowSecs() + THIRTY_DAYS));
  }

  function submit() {
    if (!ready || saving) return;
    if (group === null) return;
    const input: ApiKeyInput = {
      name: name.trim(),
      group,
      expiresAt: expiresAtFor(expiry, nowSecs(), customTime, editing ? { touched, expiresAt: row.expiresAt } : undefined),
      unlimited,
      amount: unlimited ? 0 : Number(amount),
      modelLimits: limits,
      allowIps: ips,
      crossGroupRetry: group === 'auto' && retry,
      count: editing ? null : Number(count),
    };
    // Handed on only while the editor shows (see data/actions.ts).
    save.mutate(input, { onSuccess: onSaved });
  }

  const limited = limits.length > 0 || ips.trim() !== '';
  const amountLabel = `${editing ? '剩余额度' : '额度'}${tokens ? '（tokens）' : ''}`;

  return (
    <DialogFrame
      open
      onClose={onClose}
      locked={saving}
      focusFirstField
      onSubmit={submit}
      title={editing ? '编辑密钥' : '新建密钥'}
      footer={
        <>
          <Button variant="ghost" onClick={onClose} disabled={saving}>
            取消
          </Button>
          <Button type="submit" variant="solid" disabled={!ready} busy={saving}>
            {editing ? '保存' : '创建'}
          </Button>
        </>
      }
    >
      <div className="key-editor">
        <label className="field-block">
          <span className="field-label">名称</span>
          <input
            className="field"
            value={name}
            placeholder="例如：脚本专用"
            aria-invalid={nameCheck.message ? true : undefined}
            onChange={(e) => setName(e.target.value)}
          />
          <FieldMessage text={nameCheck.message} />
        </label>

        <div className="field-block">
          <span className="field-label">分组</span>
          {groups === null ? (
            <div role="status" aria-label="正在读取分组">
              <SkeletonRows widths={[60]} />
            </div>
          ) : (
            <Select
              label="分组"
              options={groupOptions}
              value={group === null ? null : optionValue(group)}
              onChange={(v) => setGroup(groupOf(v))}
              placeholder="暂无可用分组"
            />
          )}
        </div>

        {group === 'auto' && <Toggle label="跨分组重试" checked={retry} onChange={setRetry} />}

        <div className="field-block">
          <span className="field-label">过期时间</span>
          <Segmented label="过期时间" options={EXPIRY_OPTIONS} value={expiry} onChange={chooseExpiry} />
          {expiry === 'custom' && (
            <input
              className="field"
              type="datetime-local"
              aria-label="自定义过期时间"
              value={customTime}
              min={localTimeValue(now)}
              aria-invalid={expiryCheck?.message && customTime ? true : undefined}
              onChange={(e) => {
                setCustomTime(e.target.value);
                setTouched(true);
              }}
            />
          )}
          {customTime !== '' && <FieldMessage text={expiryCheck?.message ?? null} />}
        </div>

        <Toggle label="不限额度" checked={unlimited} onChange={setUnlimited} />
        {!unlimited && (
          <label className="field-block">
            <span className="field-label">{amountLabel}</span>
            <span className="amount-wrap">
              {!tokens && <span className="amount-symbol">{currency?.symbol ?? '$'}</span>}
              <input
                className={cls('field', !tokens && 'field-amount')}
                inputMode="decimal"
                aria-label={amountLabel}
                value={amount}
                placeholder={tokens ? '0' : '0.00'}
                aria-invalid={amount && amountCheck?.message ? true : undefined}
                onChange={(e) => setAmount(e.target.value.trim())}
              />
            </span>
            {amount !== '' && <FieldMessage text={amountCheck?.message ?? null} />}
          </label>
        )}

        <button
          type="button"
          className="advanced-toggle"
          aria-expanded={advanced}
          onClick={() => setAdvanced((v) => !v)}
        >
          <ChevronDown size={14} aria-hidden="true" className={cls('caret', advanced && 'is-open')} />
          高级设置
          {!advanced && limited && <span className="tag">已设置限制</span>}
        </button>
        {advanced && (
          <div className="advanced">
            <ModelLimitPicker group={group} value={limits} initial={initialLimits} onChange={setLimits} disabled={saving} />
            <label className="field-block">
              <span className="field-label">IP 白名单</span>
              <textarea
                className="field field-area mono"
                rows={3}
                value={ips}
                placeholder={'留空为不限制\n一行一个，支持网段，例如 203.0.113.0/24'}
                onChange={(e) => setIps(e.target.value)}
              />
            </label>
            {!editing && (
              <label className="field-block">
                <span className="field-label">创建数量</span>
                <input
                  className="field field-count"
                  inputMode="numeric"
                  value={count}
                  aria-invalid={countCheck?.message ? true : undefined}
                  onChange={(e) => setCount(e.target.value.trim())}
                />
                <FieldMessage text={countCheck?.ok === false ? countCheck.message : null} />
                {countCheck?.ok && Number(count) > 1 && <p className="note">第 2 个起，名称后自动添加随机后缀</p>}
              </label>
            )}
          </div>
        )}
        <ErrorText ref={errorRef} message={error} />
      </div>
    </DialogFrame>
  );
}
