// The main frame's background reads: what several pages show (announcements, service status, the
// update check, release info, local packages) is read into the session's cache when the frame
// starts, on a timer, and when the window comes back after a while.

import { useQueryClient, type FetchQueryOptions, type QueryKey } from '@tanstack/react-query';
import { useEffect } from 'react';
import { api } from '../api/api';
import { reads } from '../data/reads';
import { useApp } from './context';
import { ANNOUNCEMENTS_EVERY_MS, focusPlan, SERVICE_STATUS_EVERY_MS, UPDATE_CHECK_EVERY_MS } from './schedule';
import { overlayOpen, promptedUpdates } from './updates';

/** `promptUpdate` opens the update dialog when a scheduled check finds an update not yet prompted. */
export function useFrameSchedule(promptUpdate: () => void): void {
  const client = useQueryClient();
  const { state, setState } = useApp();

  useEffect(() => {
    // Answers that arrive after the frame has gone change nothing.
    let live = true;
    // A failed read is kept in the cache as that read's error; the pages show it.
    const read = <T, K extends QueryKey>(options: FetchQueryOptions<T, Error, T, K>) =>
      void client.fetchQuery(options).catch(() => {});
    const checkUpdate = () => {
      client.fetchQuery(reads.update).then(
        (check) => {
          if (live && promptedUpdates.shouldPrompt(check.update, overlayOpen())) promptUpdate();
        },
        () => {},
      );
    };
    read(reads.announcements);
    read(reads.serviceStatus);
    checkUpdate();
    const timers = [
      setInterval(() => read(reads.announcements), ANNOUNCEMENTS_EVERY_MS),
      setInterval(() => read(reads.serviceStatus), SERVICE_STATUS_EVERY_MS),
      setInterval(checkUpdate, UPDATE_CHECK_EVERY_MS),
    ];

    // Coming back to the window refreshes what may have changed meanwhile, at most every 20 s.
    let lastFocusRefresh = Date.now();
    const onFocus = () => {
      const now = Date.now();
      const updateState = client.getQueryState(reads.update.queryKey);
      const lastCheck = Math.max(updateState?.dataUpdatedAt ?? 0, updateState?.errorUpdatedAt ?? 0);
      const plan = focusPlan(now, lastCheck, lastFocusRefresh);
      if (plan.checkUpdate) checkUpdate();
      if (!plan.refresh) return;
      lastFocusRefresh = now;
      api.refreshAccount().then((next) => live && setState(next), () => {});
      read(reads.serviceStatus);
      read(reads.releaseInfo);
    };
    window.addEventListener('focus', onFocus);
    return () => {
      live = false;
      timers.forEach(clearInterval);
      window.removeEventListener('focus', onFocus);
    };
  }, [client, setState, promptUpdate]);

  // Release info and the local packages follow the Codex app found.
  const { installed, version } = state.codex;
  useEffect(() => {
    client.fetchQuery(reads.releaseInfo).catch(() => {});
  }, [client, installed, version]);
  useEffect(() => {
    if (!installed) client.fetchQuery(reads.codexPackages).catch(() => {});
  }, [client, installed]);
}
