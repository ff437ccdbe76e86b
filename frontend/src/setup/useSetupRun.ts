// The lifecycle the two setup dialogs (Codex's one-click and Claude Code's) share: every opening
// starts afresh at the form; a run goes form → running → done or failed, reporting its steps as
// progress events arrive and marking them all at its end; after a failure 返回修改 goes back to
// the form with the choices kept, and 重试 runs again. A run's answer reaches the dialog only while
// it shows (TanStack Query's mutation; see data/actions.ts).

import { useMutation } from '@tanstack/react-query';
import { useCallback, useEffect, useRef, useState } from 'react';
import type { Unlisten } from '../api/commands';
import { toUiError } from '../api/errors';
import type { SetupPhase } from '../ui/SetupForm';
import { applyProgress, failSteps, finishSteps, type Step } from './setup';

/** A new number on every opening: the dialog's content keyed by it starts afresh each time. */
export function useOpening(open: boolean): number {
  const [seen, setSeen] = useState({ open, count: open ? 1 : 0 });
  if (seen.open !== open) {
    const next = { open, count: open ? seen.count + 1 : seen.count };
    setSeen(next);
    return next.count;
  }
  return seen.count;
}

/** Reports one progress event ({ step, state, note }) of the run. */
export type Report = (event: unknown) => void;

export interface SetupRunOptions<Input, Result> {
  /** The steps as a run starts. */
  steps: () => Step[];
  /** The setup itself; it may report its own steps. */
  task: (input: Input, report: Report) => Promise<Result>;
  /** Progress events from the back end, for a setup whose steps the back end reports. */
  listen?: (report: Report) => Unlisten;
}

export interface SetupRun<Input, Result> {
  phase: SetupPhase;
  steps: Step[];
  /** The failure's message, once failed. */
  error: string | null;
  /** The answer, once done. */
  result: Result | null;
  /** Runs the setup with `input` (unless it runs); `onDone` follows a success while the dialog shows. */
  run: (input: Input, onDone?: (result: Result) => void) => void;
  /** Back to the form. */
  back: () => void;
}

const PHASES = { idle: 'form', pending: 'running', success: 'done', error: 'failed' } as const;

export function useSetupRun<Input, Result>({ steps: initial, task, listen }: SetupRunOptions<Input, Result>): SetupRun<Input, Result> {
  const [steps, setSteps] = useState<Step[]>(initial);
  // Whether a run is under way, as the progress events see it.
  const running = useRef(false);
  const report = useCallback<Report>((event) => setSteps((s) => applyProgress(s, event, running.current)), []);
  useEffect(() => listen?.(report), [listen, report]);

  const mutation = useMutation({
    mutationFn: async (input: Input) => {
      try {
        return await task(input, report);
      } finally {
        running.current = false;
      }
    },
  });
  const { mutate, reset } = mutation;

  const run = useCallback(
    (input: Input, onDone?: (result: Result) => void) => {
      if (running.current) return;
      running.current = true;
      setSteps(initial());
      mutate(input, {
        onSuccess: (result) => {
          setSteps(finishSteps);
          onDone?.(result);
        },
        onError: () => setSteps(failSteps),
      });
    },
    [mutate, initial],
  );

  return {
    phase: PHASES[mutation.status],
    steps,
    error: mutation.error ? toUiError(mutation.error).message : null,
    result: mutation.data ?? null,
    run,
    back: reset,
  };
}
