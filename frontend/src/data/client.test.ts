import { describe, expect, it } from 'vitest';
import type { QueryKey } from '@tanstack/react-query';
import {
  accountKey, createQueryClient, FIRST_SESSION, keptAcrossSessions, nextSessionClient, pageKey, sessionOf, type Session,
} from './client';

describe('keptAcrossSessions', () => {
  const cases: [string, QueryKey, boolean][] = [
    ['a read of no account', pageKey('shop'), true],
    ["an account's read", accountKey(1001, 'market'), true],
    ["the read of account 0 (an id like any other)", accountKey(0, 'api-keys'), true],
    ['a read while no account is loaded', accountKey(null, 'market'), false],
    ['an id that is not a number', ['account', '1001', 'market'], false],
    ['a read of the frame', ['announcements'], false],
    ['a page-only read', ['usage-logs', 'today', '', ''], false],
    ['a name that only starts like a kept one', ['pages', 'shop'], false],
  ];
  it.each(cases)('%s', (_name, key, kept) => {
    expect(keptAcrossSessions(key)).toBe(kept);
  });
});

describe('sessionOf', () => {
  const loggedIn = (id: number | null) => ({ loggedIn: true, account: id === null ? null : ({ id } as never) });
  const out = { loggedIn: false, account: null };
  const session = (serial: number, isIn: boolean, account: number | null): Session => ({ serial, loggedIn: isIn, account });
  // From the current session and the state that arrives, the session that follows.
  const cases: [string, Session, Parameters<typeof sessionOf>[1], Session][] = [
    ['no state yet', FIRST_SESSION, null, FIRST_SESSION],
    ['still signed out', FIRST_SESSION, out, FIRST_SESSION],
    ['a log-in with its account', FIRST_SESSION, loggedIn(1001), session(1, true, 1001)],
    ['a start on a stored session, the account not read yet', FIRST_SESSION, loggedIn(null), session(1, true, null)],
    ['the account record coming late: the same log-in', session(1, true, null), loggedIn(1001), session(1, true, 1001)],
    ['the same account again', session(1, true, 1001), loggedIn(1001), session(1, true, 1001)],
    ['the account record missing for a while: still that account', session(1, true, 1001), loggedIn(null), session(1, true, 1001)],
    ['another account without a log-out between', session(1, true, 1001), loggedIn(1002), session(2, true, 1002)],
    ['a log-out', session(1, true, 1001), out, session(2, false, null)],
    ['a log-out before the account came', session(1, true, null), out, session(2, false, null)],
  ];
  it.each(cases)('%s', (_name, current, state, next) => {
    expect(sessionOf(current, state)).toEqual(next);
  });

  it('answers the very session while nothing changes, so that nothing is built again', () => {
    const current = session(3, true, 1001);
    expect(sessionOf(current, loggedIn(1001))).toBe(current);
    expect(sessionOf(current, loggedIn(null))).toBe(current);
  });
});

describe('nextSessionClient', () => {
  it('takes over the kept reads only, and nothing that reaches the ended client afterwards', async () => {
    const ended = createQueryClient();
    const seeded: [QueryKey, string][] = [
      [accountKey(1001, 'market'), 'market of 1001'],
      [accountKey(1002, 'market'), 'market of 1002'],
      [accountKey(null, 'market'), 'market of nobody known'],
      [pageKey('shop'), 'shop'],
      [['announcements'], 'news'],
      [['topup-records'], 'records of 1001'],
    ];
    for (const [key, data] of seeded) ended.setQueryData(key, data);
    ended.setQueryData(accountKey(1001, 'api-keys'), 'keys of 1001');

    // Reads under way as the session ends, answering afterwards.
    const answers: (() => void)[] = [];
    const late = (answer: string) => () => new Promise<string>((resolve) => answers.push(() => resolve(answer)));
    const keysRead = ended.fetchQuery({ queryKey: accountKey(1001, 'api-keys'), queryFn: late('late keys') });
    const usageRead = ended.fetchQuery({ queryKey: ['usage'], queryFn: late('late usage') });

    const next = nextSessionClient(ended);
    for (const answer of answers) answer();
    await Promise.allSettled([keysRead, usageRead]);
    // A read begun through the ended client once the next session runs (a late action's follow-up):
    // its answer belongs to whoever is logged in now, and must not be filed under 1001.
    await ended.fetchQuery({ queryKey: accountKey(1001, 'api-keys'), queryFn: async () => 'keys of 1002' });

    const filed = next
      .getQueryCache()
      .getAll()
      .map((q) => [q.queryKey, q.state.data]);
    expect(filed).toEqual([
      [accountKey(1001, 'market'), 'market of 1001'],
      [accountKey(1002, 'market'), 'market of 1002'],
      [pageKey('shop'), 'shop'],
      // The last answer, not the one that came after the session ended.
      [accountKey(1001, 'api-keys'), 'keys of 1001'],
    ]);
    expect(next.getQueryState(accountKey(1001, 'api-keys'))?.fetchStatus).toBe('idle');
  });
});
