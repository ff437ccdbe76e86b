import { Check, Minus, X } from 'lucide-react';
import { cls } from './cls';
import { Spinner } from './Spinner';

export type StepMarkState = 'pending' | 'doing' | 'ok' | 'warn' | 'fail' | 'skip';

const LABELS: Record<StepMarkState, string> = {
  pending: '等待中', doing: '进行中', ok: '通过', warn: '警告', fail: '失败', skip: '已跳过',
};

/** The mark of a progress step or a check result; "quiet" draws a passed step as a plain check. */
export function StepMark({ state, quiet }: { state: StepMarkState; quiet?: boolean }) {
  return (
    <span className={cls('step-mark', `step-${state}`, quiet && 'is-quiet')} role="img" aria-label={LABELS[state]}>
      {state === 'doing' && <Spinner size={16} />}
      {state === 'ok' && <Check size={quiet ? 16 : 12} strokeWidth={3} aria-hidden="true" />}
      {state === 'warn' && <span className="step-bang" aria-hidden="true">!</span>}
      {state === 'fail' && <X size={12} strokeWidth={3} aria-hidden="true" />}
      {state === 'skip' && <Minus size={10} strokeWidth={3} aria-hidden="true" />}
    </span>
  );
}

/** A step state of the progress events, as a mark ("done" shows as passed). */
export function stepMarkOf(state: 'pending' | 'doing' | 'done' | 'fail'): StepMarkState {
  return state === 'done' ? 'ok' : state;
}

/** A row of a progress list: its mark, its label and, when there is one, a note at the end. */
export function StepRow({ state, label, note }: { state: StepMarkState; label: string; note?: string | null }) {
  return (
    <li className="step">
      <StepMark state={state} />
      <span className="step-label">{label}</span>
      {note ? <span className="step-note selectable">{note}</span> : null}
    </li>
  );
}
