import { useQuery } from '@tanstack/react-query';
import { useCallback, useState } from 'react';
import { api } from '../../api/api';
import { toUiError } from '../../api/errors';
import type { ApiKeyView } from '../../api/types';
import { useApp } from '../../app/context';
import { useBusyAction } from '../../data/actions';
import { reads, useAskedRead, useFailureToast, useReadAccount } from '../../data/reads';
import { nowSecs } from '../../lib/format';
import { Button } from '../../ui/Button';
import { PageHead, RefreshButton } from '../../ui/PageHead';
import { ConfirmDialog } from '../../ui/ConfirmDialog';
import { ReadError, SkeletonRows } from '../../ui/ListCard';
import { cls } from '../../ui/cls';
import { Parts } from '../../ui/OneLine';
import { KeyEditor } from './KeyEditor';
import { RevealDialog, type Revealed } from './RevealDialog';
import { confirmTitle, keyHint, keyTitle, rowSummaryParts, STATUS_LABEL } from './rules';
import './keys.css';

type Confirm = { kind: 'disable' | 'delete'; row: ApiKeyView };
type Editor = { row: ApiKeyView | null };

/** The API keys page: the user's keys on the relay site and what can be done with each. */
export function KeysPage() {
  const { toast } = useApp();
  // The cache keeps the account's last list: the page starts from it and reads afresh.
  const account = useReadAccount();
  const keysRead = useQuery(reads.apiKeys(account));
  useFailureToast(keysRead);
  const rows = keysRead.data ?? null;
  const error = keysRead.error ? toUiError(keysRead.error).message : null;
  const [refreshing, track] = useAskedRead();
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [editor, setEditor] = useState<Editor | null>(null);
  const [revealed, setRevealed] = useState<Revealed | null>(null);
  const [revealCount, setRevealCount] = useState(0);
  const { busy, run } = useBusyAction();

  const read = () => void keysRead.refetch();
  const refresh = () => void track(keysRead.refetch());

  const reveal = (row: ApiKeyView) =>
    run(
      `show-${row.id}`,
      () => api.apiKeyReveal(row.id),
      (key) => {
        setRevealed({ name: row.name, key });
        setRevealCount((c) => c + 1);
      },
    );

  const setEnabled = (row: ApiKeyView, enabled: boolean) =>
    run(
      `toggle-${row.id}`,
      () => api.apiKeySetEnabled(row.id, enabled),
      () => {
        setConfirm(null);
        toast(enabled ? '已启用' : '已停用');
        read();
      },
    );

  const remove = (row: ApiKeyView) =>
    run(
      `delete-${row.id}`,
      () => api.apiKeyDelete(row.id),
      () => {
        setConfirm(null);
        toast(row.inUse ? '已删除，请重新执行一键配置' : '已删除');
        read();
      },
    );

  function toggle(row: ApiKeyView) {
    if (row.status !== 'enabled') return void setEnabled(row, true);
    if (row.inUse) return setConfirm({ kind: 'disable', row });
    void setEnabled(row, false);
  }

  function saved(created: number | null) {
    setEditor(null);
    toast(created === null ? '已保存' : created > 1 ? `已创建 ${created} 个密钥` : '已创建');
    read();
  }

  const forget = useCallback(() => setRevealed(null), []);
  const now = nowSecs();
  const shown = rows !== null;

  return (
    <section className="page keys-page" aria-labelledby="page-title">
      <PageHead title="API 密钥">
        <RefreshButton busy={refreshing && shown} onClick={refresh} />
        <Button size="sm" variant="solid" onClick={() => setEditor({ row: null })} disabled={!shown}>
          新建密钥
        </Button>
      </PageHead>

      {!shown ? (
        error !== null ? (
          <ReadError message={error} onRetry={refresh} />
        ) : (
          <div className="card" role="status" aria-label="正在读取密钥">
            <SkeletonRows widths={[52, 40, 46]} />
          </div>
        )
      ) : rows.length === 0 ? (
        <div className="card list-empty">暂无密钥，执行一键配置后将自动创建</div>
      ) : (
        <ul className="card key-list" aria-label="密钥列表">
          {rows.map((row) => (
            <li key={row.id} className={cls('key-row', row.status !== 'enabled' && 'is-dim')}>
              <div className="key-main">
                <div className="key-title">
                  <strong className="key-name" title={keyTitle(row.fullName, '') || undefined}>
                    {keyTitle(row.name)}
                  </strong>
                  {row.inUse && <span className="tag tag-inuse">Codex 正在使用</span>}
                  {row.own && !row.inUse && <span className="tag">自动创建</span>}
                  {row.status !== 'enabled' && <span className="tag tag-warn">{STATUS_LABEL[row.status]}</span>}
                  {row.restricted && <span className="tag">有限制</span>}
                </div>
                <div className="key-hint mono">{keyHint(row.hint)}</div>
                <Parts className="key-summary note" parts={rowSummaryParts(row, now)} />
              </div>
              <div className="key-actions" role="group" aria-label={`${keyTitle(row.name)} 的操作`}>
                <Button size="sm" variant="ghost" busy={busy === `show-${row.id}`} disabled={busy !== null} onClick={() => reveal(row)}>
                  查看
                </Button>
                <Button size="sm" variant="ghost" disabled={busy !== null} onClick={() => setEditor({ row })}>
                  编辑
                </Button>
                <Button
                  size="sm"
                  variant="ghost"
                  busy={busy === `toggle-${row.id}` && confirm === null}
                  disabled={busy !== null || (row.status !== 'enabled' && row.status !== 'disabled')}
                  onClick={() => toggle(row)}
                >
                  {row.status === 'enabled' ? '停用' : '启用'}
                </Button>
                <Button size="sm" variant="ghost" disabled={busy !== null} onClick={() => setConfirm({ kind: 'delete', row })}>
                  删除
                </Button>
              </div>
            </li>
          ))}
        </ul>
      )}

      <ConfirmDialog
        open={confirm !== null}
        title={confirm ? confirmTitle(confirm.kind, confirm.row) : ''}
        text={confirmText(confirm)}
        confirmLabel={confirm?.kind === 'disable' ? '停用' : '删除'}
        busy={confirm !== null && busy === `${confirm.kind === 'disable' ? 'toggle' : 'delete'}-${confirm.row.id}`}
        onCancel={() => setConfirm(null)}
        onConfirm={() => {
          if (!confirm) return;
          void (confirm.kind === 'disable' ? setEnabled(confirm.row, false) : remove(confirm.row));
        }}
      />
      {editor && <KeyEditor row={editor.row} onClose={() => setEditor(null)} onSaved={saved} />}
      <RevealDialog key={revealCount} revealed={revealed} onForget={forget} />
    </section>
  );
}

function confirmText(c: Confirm | null): string | undefined {
  if (!c) return undefined;
  if (c.kind === 'disable') return '停用后 Codex 将无法连接。重新启用或再次执行一键配置即可恢复。';
  return c.row.inUse
    ? '删除后 Codex 将无法连接，需要重新执行一键配置。密钥删除后无法恢复。'
    : '删除后，使用该密钥的程序将立即失效，且无法恢复。';
}
