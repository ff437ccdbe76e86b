import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createToastController, type Toast } from './toast';

describe('toast timing', () => {
  let shown: (Toast | null)[];
  const last = () => shown[shown.length - 1];
  beforeEach(() => {
    vi.useFakeTimers();
    shown = [];
  });
  afterEach(() => vi.useRealTimers());

  it.each([
    ['ok', 2200],
    ['error', 4000],
  ] as const)('%s toast stays %i ms, then leaves for 200 ms', (kind, ms) => {
    const c = createToastController((t) => shown.push(t));
    c.show('完成', kind);
    expect(last()).toMatchObject({ text: '完成', kind, leaving: false });
    vi.advanceTimersByTime(ms - 1);
    expect(last()?.leaving).toBe(false);
    vi.advanceTimersByTime(1);
    expect(last()?.leaving).toBe(true);
    vi.advanceTimersByTime(199);
    expect(last()).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(last()).toBeNull();
  });

  it('a second toast replaces the first at once and keeps its own full time', () => {
    const c = createToastController((t) => shown.push(t));
    c.show('第一条', 'ok');
    vi.advanceTimersByTime(2000);
    c.show('第二条', 'ok');
    expect(last()).toMatchObject({ text: '第二条', leaving: false });
    const secondId = last()!.id;
    vi.advanceTimersByTime(2199);
    expect(last()).toMatchObject({ id: secondId, leaving: false });
    vi.advanceTimersByTime(1);
    expect(last()).toMatchObject({ id: secondId, leaving: true });
    vi.advanceTimersByTime(200);
    expect(last()).toBeNull();
    expect(shown.filter((t) => t?.text === '第一条' && t.leaving)).toEqual([]);
  });

  it('a toast shown while the previous one is leaving is not removed by the old timer', () => {
    const c = createToastController((t) => shown.push(t));
    c.show('旧', 'ok');
    vi.advanceTimersByTime(2300 - 100);
    expect(last()?.leaving).toBe(true);
    c.show('新', 'error');
    vi.advanceTimersByTime(3999);
    expect(last()).toMatchObject({ text: '新', leaving: false });
  });

  it('dismiss sends the toast out at once, leaving in 200 ms, and a later toast keeps its own time', () => {
    const c = createToastController((t) => shown.push(t));
    c.dismiss();
    expect(shown).toEqual([]);
    c.show('旧页面的', 'error');
    vi.advanceTimersByTime(500);
    c.dismiss();
    expect(last()).toMatchObject({ text: '旧页面的', leaving: true });
    c.dismiss();
    expect(shown.filter((t) => t?.leaving)).toHaveLength(1);
    vi.advanceTimersByTime(200);
    expect(last()).toBeNull();
    // The error toast's own 4 s no longer applies.
    vi.advanceTimersByTime(10_000);
    expect(shown).toHaveLength(3);
    c.show('新', 'ok');
    vi.advanceTimersByTime(2199);
    expect(last()).toMatchObject({ text: '新', leaving: false });
  });

  it('dispose stops the timers', () => {
    const c = createToastController((t) => shown.push(t));
    c.show('x');
    c.dispose();
    vi.advanceTimersByTime(10_000);
    expect(shown).toHaveLength(1);
  });
});
