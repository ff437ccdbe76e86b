// What the main frame offers its pages besides layout and routing: its dialogs (one-click,
// install, update), the announcements seen in this session, and its background reads.

import { useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { api } from '../api/api';
import { start } from '../api/mode';
import type { Announcement } from '../api/types';
import { reads, useFrameRead, useUpdateCheck } from '../data/reads';
import { InstallDialog } from '../pages/install/InstallDialog';
import { jobIdentity, type InstallJob } from '../pages/install/install';
import { OneClickDialog } from '../setup/OneClickDialog';
import { FrameContext, type FrameContextValue } from './frame';
import type { PageId } from './pages';
import { UpdateDialog } from './UpdateDialog';
import { promptedUpdates } from './updates';
import { useFrameSchedule } from './useFrameSchedule';

export function FrameProvider({ page, go, children }: { page: PageId; go: (page: PageId) => void; children: ReactNode }) {
  const client = useQueryClient();
  const { update } = useUpdateCheck();
  const releaseInfo = useFrameRead(reads.releaseInfo).data ?? null;
  const [updateOpen, setUpdateOpen] = useState(start.updateDialogOpen);
  const [oneClickOpen, setOneClickOpen] = useState(start.oneClickOpen);
  const [installJob, setInstallJob] = useState<InstallJob | null>(null);
  const [seen, setSeen] = useState<ReadonlySet<string>>(() => new Set());

  const promptUpdate = useCallback(() => setUpdateOpen(true), []);
  useFrameSchedule(promptUpdate);

  const openUpdateDialog = useCallback(() => {
    if (update) promptedUpdates.remember(update.version);
    setUpdateOpen(true);
  }, [update]);
  const openOneClick = useCallback(() => setOneClickOpen(true), []);

  // Announcements shown as new on the announcements page stay new there until another page shows.
  const shownAsNew = useRef<string[]>([]);
  const markAnnouncementsSeen = useCallback(
    (shown: Announcement[]) => {
      const fresh = shown.filter((a) => a.isNew && !seen.has(a.id)).map((a) => a.id);
      if (!fresh.length) return;
      setSeen((prev) => new Set([...prev, ...fresh]));
      shownAsNew.current.push(...fresh);
      api.markAnnouncementsSeen(fresh).catch(() => {});
    },
    [seen],
  );
  useEffect(() => {
    if (page === 'announcements' || !shownAsNew.current.length) return;
    const ids = new Set(shownAsNew.current);
    shownAsNew.current = [];
    client.setQueryData(reads.announcements.queryKey, (list) =>
      list?.map((a) => (ids.has(a.id) ? { ...a, isNew: false } : a)),
    );
  }, [page, client]);

  const frame = useMemo<FrameContextValue>(
    () => ({
      page, go, openUpdateDialog, openOneClick, startInstall: setInstallJob, seenAnnouncements: seen, markAnnouncementsSeen,
    }),
    [page, go, openUpdateDialog, openOneClick, seen, markAnnouncementsSeen],
  );

  return (
    <FrameContext.Provider value={frame}>
      {children}
      <OneClickDialog open={oneClickOpen} onClose={() => setOneClickOpen(false)} />
      {installJob && (
        <InstallDialog
          key={jobIdentity(installJob)}
          job={installJob}
          mirror={releaseInfo?.mirror ?? null}
          onClose={() => setInstallJob(null)}
          onOneClick={() => {
            go('home');
            openOneClick();
          }}
        />
      )}
      <UpdateDialog open={updateOpen} update={update} onClose={() => setUpdateOpen(false)} autoStart={start.updateAutoStart} />
    </FrameContext.Provider>
  );
}
