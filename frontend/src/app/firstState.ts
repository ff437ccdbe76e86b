// The first state is asked for before React starts, so that its answer races the page's own
// start-up instead of following the boot screen's first render. State pushes that arrive before
// the root subscribes are kept, so none is lost in between.

import type { StateView } from '../api/types';

type Unlisten = () => void;

export interface FirstState {
  /** Settles with the answer to the first state request. */
  readonly answer: Promise<StateView>;
  /** The newest state known so far (a push wins over the answer, being later), or null. */
  current(): StateView | null;
  /**
   * From now on, state pushes go to `cb`; one that came after `seen` (the state the root started
   * from) is handed over at once. Answers the unsubscribe.
   */
  handOver(seen: StateView | null, cb: (state: StateView) => void): Unlisten;
}

export function askFirstState(
  getState: () => Promise<StateView>,
  onStateChanged: (cb: (state: StateView) => void) => Unlisten,
): FirstState {
  let answered: StateView | null = null;
  let pushed: StateView | null = null;
  let target: ((state: StateView) => void) | null = null;
  const off = onStateChanged((state) => {
    pushed = state;
    target?.(state);
  });
  const answer = getState();
  answer.then(
    (state) => {
      answered = state;
    },
    () => {},
  );
  return {
    answer,
    current: () => pushed ?? answered,
    handOver(seen, cb) {
      target = cb;
      const missed = pushed;
      if (missed && missed !== seen) queueMicrotask(() => cb(missed));
      return () => {
        target = null;
        off();
      };
    },
  };
}

/** Resolves once the first answer is in or `ms` have passed, whichever comes first. */
export function settledOrAfter(first: FirstState, ms: number): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    first.answer.then(
      () => resolve(),
      () => resolve(),
    ).finally(() => clearTimeout(timer));
  });
}
