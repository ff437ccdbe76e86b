// The user's actions on a screen, run through the data layer (TanStack Query's mutations): what
// follows an action's answer reaches the screen only while the screen still shows, so a late
// answer for a page the user has left is dropped without a check of its own. The action itself is
// the command alone; all that follows its answer on the screen (a toast, a dialog closing, a new
// read of a list, a state stored) goes into the callbacks handed with it: `run`'s `then` and
// `always` here, or a mutation's own per-call callbacks (`mutate(input, { onSuccess })`), never
// the mutation's options, which run whether the screen shows or not.

import { useMutation } from '@tanstack/react-query';
import { useCallback, useRef } from 'react';
import { toUiError } from '../api/errors';
import { useApp } from '../app/context';

interface Job {
  key: string;
  action: () => Promise<void>;
}

export interface BusyAction {
  /** The key of the action under way, or null. */
  busy: string | null;
  /**
   * Runs `action` unless another one of the screen's actions runs. `then` gets its answer, and
   * `always` follows the answer or the failure, while the screen still shows; a failure becomes an
   * error toast (while the screen still shows).
   */
  run<T>(key: string, action: () => Promise<T>, then?: (answer: T) => void, always?: () => void): Promise<void>;
}

/** One action at a time per screen. */
export function useBusyAction(): BusyAction {
  const { toast } = useApp();
  const running = useRef(false);
  const { mutateAsync, isPending, variables } = useMutation({ mutationFn: (job: Job) => job.action() });

  const run = useCallback(
    async <T>(key: string, action: () => Promise<T>, then?: (answer: T) => void, always?: () => void) => {
      if (running.current) return;
      running.current = true;
      // The answer goes to `then` alone and is dropped after it: an answer such as a revealed key
      // must stay in no cache.
      let answer: { value: T } | null = null;
      try {
        await mutateAsync(
          {
            key,
            action: async () => {
              answer = { value: await action() };
            },
          },
          {
            onSuccess: () => {
              if (answer) then?.(answer.value);
            },
            onError: (err) => toast(toUiError(err).message, 'error'),
            onSettled: () => always?.(),
          },
        );
      } catch {
        // Reported by onError while the screen shows.
      } finally {
        answer = null;
        running.current = false;
      }
    },
    [mutateAsync, toast],
  );

  return { busy: isPending ? variables.key : null, run };
}
