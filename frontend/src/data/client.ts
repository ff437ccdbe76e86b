// The data layer's cache: one TanStack Query client for the page's life. A session (signed out,
// or one account signed in) takes nothing of the one before but what is kept on purpose: the
// account's own reads a page opens on, filed under the account's id (so only that account sees
// them again), and the reads of no account. Everything else goes when the session ends.

import { notifyManager, QueryClient, type QueryKey } from '@tanstack/react-query';
import { useState } from 'react';

// A screen shows an answer as soon as it lands, as a React state update would, rather than a timer
// tick later (which a paused page clock, as in the browser tests, would hold back).
notifyManager.setScheduler(queueMicrotask);

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        // A failed read shows at once, with 重试; nothing is asked twice behind the user's back.
        retry: false,
        // A page reads afresh whenever it opens, showing the last answer meanwhile ...
        staleTime: 0,
        // ... which the client keeps until the session ends (or for good, see below).
        gcTime: Infinity,
        // The frame's own schedule decides what coming back to the window refreshes.
        refetchOnWindowFocus: false,
        refetchOnReconnect: false,
      },
      // A finished action is of no use once its screen is gone; its answer is not kept.
      mutations: { retry: false, gcTime: 0 },
    },
  });
}

/** The key of a read that belongs to no account, kept across sessions. */
export const pageKey = (name: string) => ['page', name] as const;

/**
 * The key of a read of one account, kept across sessions for that account: `account` is its id,
 * or null while no account is loaded (such a read is not kept, as nobody can tell whose it is).
 */
export const accountKey = (account: number | null, name: string) => ['account', account, name] as const;

/** Whether a read outlives the session it was read in. */
export function keptAcrossSessions(key: QueryKey): boolean {
  return key[0] === 'page' || (key[0] === 'account' && typeof key[1] === 'number');
}

/**
 * Ends a session: reads under way are called off (a late answer lands nowhere, and a kept read
 * goes back to its last answer), and everything not kept is dropped.
 */
export function endSession(client: QueryClient): void {
  void client.cancelQueries();
  client.removeQueries({ predicate: (query) => !keptAcrossSessions(query.queryKey) });
  client.getMutationCache().clear();
}

/**
 * The client for the session named by `session` (the account when logged in): the same one for
 * the page's life, ended down to what it keeps whenever the session changes, before the next
 * session's screens read from it.
 */
export function useSessionClient(session: string): QueryClient {
  const [client] = useState(createQueryClient);
  const [current, setCurrent] = useState(session);
  if (current !== session) {
    endSession(client);
    setCurrent(session);
  }
  return client;
}
