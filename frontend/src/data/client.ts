// The data layer's cache: TanStack Query, one client per signed-in account. Logging out (or in as
// another account) starts a new, empty client, so nothing read for one account is ever shown to
// the next, and a page read once shows at once when it opens again.

import { notifyManager, QueryClient } from '@tanstack/react-query';
import { useEffect, useState } from 'react';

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
        // ... which the client keeps for as long as it lives.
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

/**
 * The client of the session named by `session` (the account when logged in): a new one whenever
 * the session changes; the one before is emptied.
 */
export function useSessionClient(session: string): QueryClient {
  const [current, setCurrent] = useState(() => ({ session, client: createQueryClient() }));
  let shown = current;
  if (current.session !== session) {
    shown = { session, client: createQueryClient() };
    setCurrent(shown);
  }
  useEffect(() => () => current.client.clear(), [current]);
  return shown.client;
}
