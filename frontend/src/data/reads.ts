// The reads that several screens share, each described once (its key in the cache and the command
// that answers it), and the small helpers the pages read through.

import {
  queryOptions, useQuery, type QueryClient, type QueryKey, type UseQueryOptions, type UseQueryResult,
} from '@tanstack/react-query';
import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../api/api';
import { toUiError } from '../api/errors';
import type { UpdateInfo } from '../api/types';
import { useApp } from '../app/context';
import { sortAnnouncements } from '../app/schedule';
import { accountKey, pageKey } from './client';

/** What the back end answers for a list may be missing: an empty list then. */
const listOrEmpty = <T>(answer: T[] | null | undefined): T[] => (Array.isArray(answer) ? answer : []);

export interface UpdateCheck {
  /** False when this build has no self-update. */
  supported: boolean;
  update: UpdateInfo | null;
}

async function checkUpdate(): Promise<UpdateCheck> {
  try {
    return { supported: true, update: await api.checkUpdate() };
  } catch (err) {
    const e = toUiError(err);
    if (e.code === 'unsupported') return { supported: false, update: null };
    throw e;
  }
}

export const reads = {
  // What the frame reads on its schedule (see app/useFrameSchedule.ts) for several pages.
  announcements: queryOptions({
    queryKey: ['announcements'],
    queryFn: async () => sortAnnouncements(listOrEmpty(await api.announcements())),
  }),
  serviceStatus: queryOptions({ queryKey: ['service-status'], queryFn: () => api.serviceStatus(false) }),
  update: queryOptions({ queryKey: ['update'], queryFn: checkUpdate }),
  releaseInfo: queryOptions({ queryKey: ['release-info'], queryFn: () => api.releaseInfo(false) }),
  codexPackages: queryOptions({ queryKey: ['codex-packages'], queryFn: async () => listOrEmpty(await api.codexPackages()) }),

  // What pages read as they open, shown at once from the last answer when they open again, also in
  // a later session (data/client.ts): the account's own for that account alone, the others for all.
  market: (account: number | null) =>
    queryOptions({ queryKey: accountKey(account, 'market'), queryFn: () => api.market() }),
  apiKeys: (account: number | null) =>
    queryOptions({ queryKey: accountKey(account, 'api-keys'), queryFn: () => api.apiKeys() }),
  claudeStatus: (account: number | null) =>
    queryOptions({ queryKey: accountKey(account, 'claude-status'), queryFn: () => api.claudeStatus() }),
  shop: queryOptions({ queryKey: pageKey('shop'), queryFn: () => api.shop(false) }),
  communities: queryOptions({ queryKey: pageKey('communities'), queryFn: async () => listOrEmpty(await api.communities()) }),

  /**
   * The account's groups, read by the dialogs that offer them (the setup dialogs, the key editor) as
   * they open. `owner` keeps each dialog's read its own (a setup dialog names its content, made anew
   * at every opening), and the cache drops it once the dialog is gone: an opening shows no earlier
   * opening's answer.
   */
  groups: (owner: string) =>
    queryOptions({ queryKey: ['groups', owner], queryFn: () => api.listGroups(), gcTime: 0 }),
};

/**
 * The account a screen files its own reads under: the one known as the screen was made, or null
 * while its record has not come yet (such reads are kept for nobody). It stays for the screen's
 * life, so that a record that comes late asks nothing again: it is the same log-in's, and another
 * account brings another session and so new screens (data/client.ts).
 */
export function useReadAccount(): number | null {
  const { state } = useApp();
  const [account] = useState(() => state.account?.id ?? null);
  return account;
}

/** A read the frame keeps fresh on its schedule: the page shows it and reads it only when asked. */
export function useFrameRead<T, K extends QueryKey>(options: UseQueryOptions<T, Error, T, K>): UseQueryResult<T> {
  return useQuery({ ...options, enabled: false });
}

/**
 * Reads again past the back end's own cache (the command's `force`), in place of any read under
 * way; the answer or the failure lands in the cache as any read's does.
 */
export async function readForced<T>(client: QueryClient, queryKey: QueryKey, read: () => Promise<T>): Promise<T> {
  await client.cancelQueries({ queryKey, exact: true });
  return client.fetchQuery({ queryKey, queryFn: read, staleTime: 0 });
}

/**
 * Whether a read the user asked for (重试, 刷新) is under way, as pages show those apart from their
 * own reads; `track` follows one (its failure shows through the read's own error).
 */
export function useAskedRead(): [boolean, (read: Promise<unknown>) => Promise<void>] {
  const [count, setCount] = useState(0);
  const track = useCallback((read: Promise<unknown>) => {
    setCount((n) => n + 1);
    return read.then(
      () => setCount((n) => n - 1),
      () => setCount((n) => n - 1),
    );
  }, []);
  return [count > 0, track];
}

/** A failed read while the page shows that read's data becomes an error toast; the data stays. */
export function useFailureToast(query: UseQueryResult<unknown>): void {
  const { toast } = useApp();
  const { errorUpdateCount, error } = query;
  const shown = query.data !== undefined;
  // Failures from before the page opened were reported (or not) then.
  const reported = useRef(errorUpdateCount);
  useEffect(() => {
    if (errorUpdateCount === reported.current) return;
    reported.current = errorUpdateCount;
    if (shown && error) toast(toUiError(error).message, 'error');
  }, [errorUpdateCount, error, shown, toast]);
}

/** The update the frame's checks found, and whether this build updates itself (null: not known yet). */
export function useUpdateCheck(): { update: UpdateInfo | null; supported: boolean | null } {
  const { data, error } = useFrameRead(reads.update);
  // A check that failed for another reason leaves 检查更新 to try again.
  return { update: data?.update ?? null, supported: data ? data.supported : error ? true : null };
}
