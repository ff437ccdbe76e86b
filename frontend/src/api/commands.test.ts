import { describe, expect, it, vi } from 'vitest';
import { createCommandLayer, RESYNC_GAP_MS, type Transport } from './commands';
import { FALLBACK_MESSAGE, toUiError } from './errors';

/** A transport whose commands fail or answer as scripted, and which records every call. */
function fakeTransport(answer: (name: string) => Promise<unknown>) {
  const calls: string[] = [];
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const transport: Transport = {
    invoke: vi.fn((name: string) => {
      calls.push(name);
      return answer(name);
    }),
    listen: vi.fn((event: string, cb: (p: unknown) => void) => {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(cb);
      return () => set.delete(cb);
    }),
  };
  return { transport, calls, listeners };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('toUiError', () => {
  it.each([
    ['plain text', 'boom', { message: 'boom', code: null }],
    ['AppError object', { code: 'server', message: '网站出错' }, { message: '网站出错', code: 'server' }],
    ['object with a non-text code', { code: 7, message: 'x' }, { message: 'x', code: null }],
    ['empty string', '', { message: FALLBACK_MESSAGE, code: null }],
    ['blank string', '  \n', { message: FALLBACK_MESSAGE, code: null }],
    ['object without message', { code: 'server' }, { message: FALLBACK_MESSAGE, code: null }],
    ['object with blank message', { code: 'server', message: ' ' }, { message: FALLBACK_MESSAGE, code: null }],
    ['null', null, { message: FALLBACK_MESSAGE, code: null }],
    ['Error instance', new Error('inner'), { message: 'inner', code: null }],
    ['number', 42, { message: FALLBACK_MESSAGE, code: null }],
  ])('%s', (_label, raw, expected) => expect(toUiError(raw)).toEqual(expected));
});

describe('command wrapper', () => {
  it('answers the result and passes the arguments through unchanged', async () => {
    const { transport } = fakeTransport(async () => ({ kind: 'ok' }));
    const layer = createCommandLayer(transport, { resync: true });
    await expect(layer.invokeCommand('login', { username: 'a', password: ' ' })).resolves.toEqual({ kind: 'ok' });
    expect(transport.invoke).toHaveBeenCalledWith('login', { username: 'a', password: ' ' });
  });

  it('fails with a UiError whatever the channel rejected with', async () => {
    const { transport } = fakeTransport(async () => Promise.reject(''));
    const layer = createCommandLayer(transport, { resync: true });
    await expect(layer.invokeCommand('market')).rejects.toEqual({ message: FALLBACK_MESSAGE, code: null });
  });

  it('three need_login failures within two seconds lead to exactly one get_state', async () => {
    let now = 1_000_000;
    const { transport, calls } = fakeTransport(async (name) =>
      name === 'get_state' ? { loggedIn: false } : Promise.reject({ code: 'need_login', message: '请重新登录' }),
    );
    const layer = createCommandLayer(transport, { resync: true, now: () => now });
    const seen: unknown[] = [];
    layer.subscribe('state-changed', (s) => seen.push(s));
    for (let i = 0; i < 3; i++) {
      await expect(layer.invokeCommand('api_keys')).rejects.toMatchObject({ code: 'need_login' });
      now += 900;
    }
    await flush();
    expect(calls.filter((c) => c === 'get_state')).toHaveLength(1);
    expect(seen).toEqual([{ loggedIn: false }]);
    // After the gap the next authorisation failure re-syncs again.
    now += RESYNC_GAP_MS;
    await expect(layer.invokeCommand('usage')).rejects.toMatchObject({ code: 'need_login' });
    expect(calls.filter((c) => c === 'get_state')).toHaveLength(2);
  });

  it.each(['get_state', 'login', 'login_2fa', 'logout'])('%s failing with unauthorized starts no re-sync', async (name) => {
    const { transport, calls } = fakeTransport(async () => Promise.reject({ code: 'unauthorized', message: 'no' }));
    const layer = createCommandLayer(transport, { resync: true });
    await expect(layer.invokeCommand(name)).rejects.toMatchObject({ code: 'unauthorized' });
    await flush();
    expect(calls).toEqual([name]);
  });

  it('other codes, and the demo back end, start no re-sync', async () => {
    const { transport, calls } = fakeTransport(async () => Promise.reject({ code: 'server', message: 'x' }));
    const layer = createCommandLayer(transport, { resync: true });
    await expect(layer.invokeCommand('market')).rejects.toMatchObject({ code: 'server' });
    const demo = fakeTransport(async () => Promise.reject({ code: 'unauthorized', message: 'x' }));
    const demoLayer = createCommandLayer(demo.transport, { resync: false });
    await expect(demoLayer.invokeCommand('market')).rejects.toMatchObject({ code: 'unauthorized' });
    await flush();
    expect(calls).toEqual(['market']);
    expect(demo.calls).toEqual(['market']);
  });

  it('a failing re-sync is swallowed and reaches no subscriber', async () => {
    const { transport } = fakeTransport(async () => Promise.reject({ code: 'unauthorized', message: 'x' }));
    const layer = createCommandLayer(transport, { resync: true });
    const seen: unknown[] = [];
    layer.subscribe('state-changed', (s) => seen.push(s));
    await expect(layer.invokeCommand('market')).rejects.toBeTruthy();
    await flush();
    expect(seen).toEqual([]);
  });
});

describe('subscriptions', () => {
  it('unsubscribing removes the listener and the re-sync no longer reaches it', async () => {
    const { transport, listeners } = fakeTransport(async (name) =>
      name === 'get_state' ? { n: 1 } : Promise.reject({ code: 'unauthorized', message: 'x' }),
    );
    const layer = createCommandLayer(transport, { resync: true });
    const seen: unknown[] = [];
    const off = layer.subscribe('state-changed', (s) => seen.push(s));
    expect(listeners.get('state-changed')?.size).toBe(1);
    off();
    off();
    expect(listeners.get('state-changed')?.size).toBe(0);
    await expect(layer.invokeCommand('market')).rejects.toBeTruthy();
    await flush();
    expect(seen).toEqual([]);
  });

  it('an unsubscribe before the listener is confirmed removes it once confirmed', async () => {
    let confirm!: (off: () => void) => void;
    const removed = vi.fn();
    const transport: Transport = {
      invoke: async () => null,
      listen: () => new Promise((resolve) => (confirm = resolve)),
    };
    const layer = createCommandLayer(transport, { resync: true });
    const off = layer.subscribe('install-progress', () => {});
    off();
    expect(removed).not.toHaveBeenCalled();
    confirm(removed);
    await flush();
    expect(removed).toHaveBeenCalledTimes(1);
  });

  it('a listener that cannot be set up is ignored', async () => {
    const transport: Transport = {
      invoke: async () => null,
      listen: () => {
        throw new Error('no events');
      },
    };
    const rejecting: Transport = { invoke: async () => null, listen: () => Promise.reject(new Error('refused')) };
    expect(() => createCommandLayer(transport, { resync: true }).subscribe('x', () => {})()).not.toThrow();
    const off = createCommandLayer(rejecting, { resync: true }).subscribe('x', () => {});
    await flush();
    expect(() => off()).not.toThrow();
  });

  it('the same callback subscribed twice stays subscribed once one of them is removed', async () => {
    const { transport } = fakeTransport(async (name) =>
      name === 'get_state' ? { n: 2 } : Promise.reject({ code: 'need_login', message: 'x' }),
    );
    const layer = createCommandLayer(transport, { resync: true });
    const seen: unknown[] = [];
    const cb = (s: unknown) => seen.push(s);
    const first = layer.subscribe('state-changed', cb);
    layer.subscribe('state-changed', cb);
    first();
    await expect(layer.invokeCommand('market')).rejects.toBeTruthy();
    await flush();
    expect(seen).toEqual([{ n: 2 }]);
  });
});
