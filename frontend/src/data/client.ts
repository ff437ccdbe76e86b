// The data layer's cache: a TanStack Query client per session (signed out, or one log-in). A new
// session takes nothing of the one before but what is kept on purpose: the account's own reads a
// page opens on, filed under the account's id (so only that account sees them again), and the
// reads of no account. Everything else goes when the session ends, and whatever still reads
// through the old client afterwards (a late action's follow-up) files its answer where nobody
// reads it.

import { notifyManager, QueryClient, type QueryKey } from '@tanstack/react-query';
import { useState } from 'react';
import type { StateView } from '../api/types';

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
 * A session: signed out, or one log-in, from the state that says logged in to the one that says
 * logged out. `account` is the log-in's account once its record has come (it may come after the
 * log-in itself, when the launcher starts on a stored session).
 */
export interface Session {
  serial: number;
  loggedIn: boolean;
  account: number | null;
}

export const FIRST_SESSION: Session = { serial: 0, loggedIn: false, account: null };

/**
 * The session a state belongs to, given the current one: the same while the state stays logged in
 * (or logged out), also when the account record comes late or goes missing for a while; a new one
 * when the state turns, or when it names another account than the log-in had.
 */
export function sessionOf(current: Session, state: Pick<StateView, 'loggedIn' | 'account'> | null): Session {
  if (!state) return current;
  const account = state.loggedIn ? (state.account?.id ?? null) : null;
  const same = current.loggedIn === state.loggedIn && (account === null || current.account === null || account === current.account);
  if (!same) return { serial: current.serial + 1, loggedIn: state.loggedIn, account };
  return account === null || account === current.account ? current : { ...current, account };
}

/**
 * Ends a session: a new client takes over the last answers of the reads kept across sessions; the
 * old one's reads under way are called off and it is emptied, so that an answer or a read that
 * still reaches it lands where nobody reads it.
 */
export function nextSessionClient(ended: QueryClient): QueryClient {
  const next = createQueryClient();
  for (const query of ended.getQueryCache().getAll()) {
    const { data, dataUpdatedAt } = query.state;
    if (data === undefined || !keptAcrossSessions(query.queryKey)) continue;
    next.setQueryData(query.queryKey, data, { updatedAt: dataUpdatedAt });
  }
  void ended.cancelQueries();
  ended.clear();
  return next;
}

/**
 * The session of the state shown and its client, a new client whenever the session changes,
 * before the next session's screens read from it.
 */
export function useSessionClient(state: StateView | null): { session: Session; client: QueryClient } {
  const [held, setHeld] = useState(() => ({ session: sessionOf(FIRST_SESSION, state), client: createQueryClient() }));
  const session = sessionOf(held.session, state);
  if (session === held.session) return held;
  const next = {
    session,
    client: session.serial === held.session.serial ? held.client : nextSessionClient(held.client),
  };
  setHeld(next);
  return next;
}
