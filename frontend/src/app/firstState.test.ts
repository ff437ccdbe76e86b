import { afterEach, describe, expect, it, vi } from 'vitest';
import type { StateView } from '../api/types';
import { askFirstState, settledOrAfter } from './firstState';

const state = (n: number) => ({ loggedIn: n > 0, n }) as unknown as StateView;

// A back end whose answer and pushes the test controls.
function backEnd() {
  let push: ((s: StateView) => void) | null = null;
  let answer!: (s: StateView) => void;
  let fail!: (e: unknown) => void;
  const unsubscribed = vi.fn();
  const first = askFirstState(
    () =>
      new Promise<StateView>((res, rej) => {
        answer = res;
        fail = rej;
      }),
    (cb) => {
      push = cb;
      return unsubscribed;
    },
  );
  return {
    first,
    unsubscribed,
    push: (s: StateView) => push?.(s),
    answer: (s: StateView) => answer(s),
    fail: (e: unknown) => fail(e),
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('first state', () => {
  afterEach(() => vi.useRealTimers());

  it('knows the answer, and a later push wins over it', async () => {
    const b = backEnd();
    expect(b.first.current()).toBeNull();
    b.answer(state(1));
    await flush();
    expect(b.first.current()).toEqual(state(1));
    const pushed = state(2);
    b.push(pushed);
    expect(b.first.current()).toBe(pushed);
  });

  it('has nothing to show after a failed answer', async () => {
    const b = backEnd();
    b.fail(new Error('down'));
    await expect(b.first.answer).rejects.toThrow('down');
    expect(b.first.current()).toBeNull();
  });

  it.each([
    ['a push the root did not start from is handed over', true],
    ['the push the root started from is not handed again', false],
  ])('%s', async (_, missed) => {
    const b = backEnd();
    const pushed = state(3);
    b.push(pushed);
    const seen = missed ? null : pushed;
    const got: StateView[] = [];
    b.first.handOver(seen, (s) => got.push(s));
    await flush();
    expect(got).toEqual(missed ? [pushed] : []);
  });

  it('forwards later pushes to the root until it unsubscribes', () => {
    const b = backEnd();
    const got: StateView[] = [];
    const off = b.first.handOver(null, (s) => got.push(s));
    b.push(state(4));
    off();
    b.push(state(5));
    expect(got).toEqual([state(4)]);
    expect(b.unsubscribed).toHaveBeenCalledOnce();
  });

  it.each([
    ['the answer', (b: ReturnType<typeof backEnd>) => b.answer(state(1))],
    ['a failed answer', (b: ReturnType<typeof backEnd>) => b.fail(new Error('down'))],
  ])('lets the page render on %s, before the wait runs out', async (_, settle) => {
    vi.useFakeTimers();
    const b = backEnd();
    b.first.answer.catch(() => {});
    let done = false;
    void settledOrAfter(b.first, 150).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(20);
    expect(done).toBe(false);
    settle(b);
    await vi.advanceTimersByTimeAsync(0);
    expect(done).toBe(true);
  });

  it('lets the page render (with the boot screen) once the wait runs out', async () => {
    vi.useFakeTimers();
    const b = backEnd();
    let done = false;
    void settledOrAfter(b.first, 150).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(149);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
  });
});
