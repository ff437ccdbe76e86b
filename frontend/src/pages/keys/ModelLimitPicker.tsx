import { useQuery } from '@tanstack/react-query';
import { useMemo, useState } from 'react';
import { api } from '../../api/api';
import type { KeyEditorModel } from '../../api/types';
import { toUiError } from '../../api/errors';
import { ErrorText } from '../../ui/ErrorText';
import { SkeletonRows } from '../../ui/ListCard';
import { VendorTab } from '../../ui/VendorTab';
import { cls } from '../../ui/cls';
import { shownName } from '../../lib/format';
import { offeredModels, visibleModels } from './models';

export interface ModelLimitPickerProps {
  /** Null: no group chosen yet. */
  group: string | null;
  value: string[];
  /** The ids chosen when the editor opened: offered even when the group no longer lists them. */
  initial: string[];
  onChange: (ids: string[]) => void;
  disabled?: boolean;
}

const ALL = '全部';
const NONE: KeyEditorModel[] = [];

/** Check boxes of the group's models, with vendor tabs and a search field for long lists. */
export function ModelLimitPicker({ group, value, initial, onChange, disabled }: ModelLimitPickerProps) {
  const [tab, setTab] = useState(ALL);
  const [search, setSearch] = useState('');
  // Read for each group chosen; the cache keeps a group's list no longer than the group is chosen.
  const read = useQuery({
    queryKey: ['key-editor-models', group],
    queryFn: () => api.apiKeyModels(group!),
    enabled: group !== null,
    gcTime: 0,
  });
  // A list that cannot be read offers nothing and says why.
  const answer = read.isError ? NONE : (read.data ?? null);
  const error = read.error ? toUiError(read.error).message : null;
  const offered = useMemo(() => offeredModels(answer ?? [], initial), [answer, initial]);
  const vendors = useMemo(() => [...new Set(offered.map((m) => m.vendor))], [offered]);
  const currentTab = vendors.includes(tab) ? tab : ALL;
  const shown = visibleModels(offered, currentTab === ALL ? null : currentTab, offered.length > 8 ? search : '');

  function toggle(id: string) {
    onChange(value.includes(id) ? value.filter((v) => v !== id) : [...value, id]);
  }

  return (
    <div className="limit-picker">
      <div className="limit-head">
        <span className="field-label">模型限制</span>
        {value.length ? (
          <span className="limit-count">
            已选 {value.length} 个
            <button type="button" className="link" onClick={() => onChange([])} disabled={disabled}>
              清空
            </button>
          </span>
        ) : (
          <span className="note">不限制</span>
        )}
      </div>
      <ErrorText message={error} />
      {answer === null && group !== null ? (
        <div role="status" aria-label="正在读取模型">
          <SkeletonRows widths={[46, 38, 52]} />
        </div>
      ) : (
        <>
          {vendors.length > 1 && (
            <div className="vendor-tabs" role="tablist" aria-label="模型厂商">
              {[ALL, ...vendors].map((v) => (
                <VendorTab key={v} name={v} icon={v !== ALL} selected={v === currentTab} onSelect={() => setTab(v)} />
              ))}
            </div>
          )}
          {offered.length > 8 && (
            <input
              className="field field-sm"
              type="search"
              placeholder="搜索模型"
              aria-label="搜索模型"
              value={search}
              onChange={(e) => setSearch(e.target.value)}
            />
          )}
          {shown.length ? (
            <ul className="limit-list">
              {shown.map((m) => (
                <li key={m.id}>
                  <label className={cls('limit-item', value.includes(m.id) && 'is-on')}>
                    <input
                      type="checkbox"
                      checked={value.includes(m.id)}
                      onChange={() => toggle(m.id)}
                      disabled={disabled}
                    />
                    <span className="mono">{shownName(m.id)}</span>
                  </label>
                </li>
              ))}
            </ul>
          ) : (
            <p className="note limit-empty">{offered.length ? '未找到匹配的模型' : '该分组暂无可用模型'}</p>
          )}
        </>
      )}
    </div>
  );
}
