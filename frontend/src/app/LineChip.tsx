import { api } from '../api/api';
import { Spinner } from '../ui/Spinner';
import { cls } from '../ui/cls';
import { useApp } from './context';
import { useBusyAction } from '../data/actions';
import { LINE_LABELS, lineState, lineTitle } from './line';

export function LineChip() {
  const { state, setState } = useApp();
  const { busy, run } = useBusyAction();
  const kind = lineState(state.line);
  const refreshing = busy === 'refresh';
  return (
    <button
      type="button"
      className={cls('chip', 'line-chip', `line-${kind}`)}
      title={lineTitle(state.line)}
      // Busy, it takes no press but keeps the focus: a keyboard user goes on from the chip.
      aria-disabled={refreshing || undefined}
      aria-busy={refreshing || undefined}
      onClick={() => {
        if (!refreshing) void run('refresh', () => api.refreshAccount(), setState);
      }}
    >
      {refreshing ? <Spinner size={10} /> : <span className={cls('dot', `dot-${kind}`)} aria-hidden="true" />}
      {LINE_LABELS[kind]}
    </button>
  );
}
