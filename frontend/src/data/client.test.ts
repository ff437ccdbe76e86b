import { describe, expect, it } from 'vitest';
import type { QueryKey } from '@tanstack/react-query';
import { accountKey, createQueryClient, endSession, keptAcrossSessions, pageKey } from './client';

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

describe('endSession', () => {
  it('keeps the kept reads, drops the rest and lets no late answer land', async () => {
    const client = createQueryClient();
    const seeded: [QueryKey, string][] = [
      [accountKey(1001, 'market'), 'market of 1001'],
      [accountKey(1002, 'market'), 'market of 1002'],
      [accountKey(null, 'market'), 'market of nobody known'],
      [pageKey('shop'), 'shop'],
      [['announcements'], 'news'],
      [['topup-records'], 'records of 1001'],
    ];
    for (const [key, data] of seeded) client.setQueryData(key, data);
    client.setQueryData(accountKey(1001, 'api-keys'), 'keys of 1001');

    // Reads under way as the session ends, answering afterwards.
    const answers: (() => void)[] = [];
    const late = (answer: string) => () => new Promise<string>((resolve) => answers.push(() => resolve(answer)));
    const keysRead = client.fetchQuery({ queryKey: accountKey(1001, 'api-keys'), queryFn: late('late keys') });
    const usageRead = client.fetchQuery({ queryKey: ['usage'], queryFn: late('late usage') });
    const claudeRead = client.fetchQuery({ queryKey: accountKey(1001, 'claude-status'), queryFn: late('late status') });

    endSession(client);
    for (const answer of answers) answer();
    await Promise.allSettled([keysRead, usageRead, claudeRead]);

    const left = client
      .getQueryCache()
      .getAll()
      .filter((q) => q.state.data !== undefined)
      .map((q) => [q.queryKey, q.state.data]);
    expect(left).toEqual([
      [accountKey(1001, 'market'), 'market of 1001'],
      [accountKey(1002, 'market'), 'market of 1002'],
      [pageKey('shop'), 'shop'],
      // The last answer, not the one that came after the session ended.
      [accountKey(1001, 'api-keys'), 'keys of 1001'],
    ]);
    expect(client.getQueryState(accountKey(1001, 'api-keys'))?.fetchStatus).toBe('idle');
  });
});
