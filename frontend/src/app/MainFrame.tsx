// The frame around the pages once logged in: side navigation, top bar, account menu, the frame's
// dialogs and its scheduled refreshes.

import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../api/api';
import { start } from '../api/mode';
import type { UiError } from '../api/errors';
import { toUiError } from '../api/errors';
import type { Announcement, PackageEntry, ReleaseInfo, StatusPage, UpdateInfo } from '../api/types';
import { cls } from '../ui/cls';
import { AccountMenu } from './AccountMenu';
import { FrameContext, type FrameContextValue } from './frame';
import { useApp, useMounted } from './context';
import { LineChip } from './LineChip';
import { OneClickDialog } from '../setup/OneClickDialog';
import { InstallDialog } from '../pages/install/InstallDialog';
import { PageView } from './PageView';
import { jobIdentity, type InstallJob } from '../pages/install/install';
import { NAV_GROUPS, type PageId } from './pages';
import {
  ANNOUNCEMENTS_EVERY_MS, focusPlan, SERVICE_STATUS_EVERY_MS, sortAnnouncements, UPDATE_CHECK_EVERY_MS,
} from './schedule';
import { UpdateChip } from './UpdateChip';
import { UpdateDialog } from './UpdateDialog';
import { overlayOpen, promptedUpdates } from './updates';

export function MainFrame() {
  const { state, setState, toast } = useApp();
  const mounted = useMounted();
  const [page, setPage] = useState<PageId>(start.page);
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [updatesSupported, setUpdatesSupported] = useState<boolean | null>(null);
  const [updateOpen, setUpdateOpen] = useState(start.updateDialogOpen);
  const [announcements, setAnnouncements] = useState<Announcement[]>([]);
  const [announcementsLoaded, setAnnouncementsLoaded] = useState(false);
  const [announcementsError, setAnnouncementsError] = useState<UiError | null>(null);
  const [seen, setSeen] = useState<Set<string>>(() => new Set());
  const [serviceStatus, setServiceStatus] = useState<StatusPage | null>(null);
  const [serviceStatusError, setServiceStatusError] = useState<UiError | null>(null);
  const [releaseInfo, setReleaseInfo] = useState<ReleaseInfo | null>(null);
  const [packages, setPackages] = useState<PackageEntry[]>([]);
  const [oneClick, setOneClick] = useState(0);
  const [oneClickOpen, setOneClickOpen] = useState(start.oneClickOpen);
  const [installJob, setInstallJob] = useState<InstallJob | null>(null);
  const lastUpdateCheck = useRef(0);
  const viewRef = useRef<HTMLDivElement>(null);

  const runCheck = useCallback((): Promise<UpdateInfo | null> => {
    lastUpdateCheck.current = Date.now();
    return api.checkUpdate().then(
      (found) => {
        if (mounted.current) {
          setUpdatesSupported(true);
          setUpdate(found);
        }
        return found;
      },
      (err) => {
        const e = toUiError(err);
        if (e.code === 'unsupported') {
          if (mounted.current) {
            setUpdatesSupported(false);
            setUpdate(null);
          }
          return null;
        }
        if (mounted.current) setUpdatesSupported(true);
        throw e;
      },
    );
  }, [mounted]);

  const scheduledCheck = useCallback(() => {
    runCheck().then(
      (found) => {
        if (mounted.current && promptedUpdates.shouldPrompt(found, overlayOpen())) setUpdateOpen(true);
      },
      () => {},
    );
  }, [runCheck, mounted]);

  const checkUpdateByUser = useCallback(async () => {
    try {
      const found = await runCheck();
      if (!mounted.current) return;
      if (found) {
        promptedUpdates.remember(found.version);
        setUpdateOpen(true);
      } else {
        toast('已是最新版本');
      }
    } catch (err) {
      if (mounted.current) toast(toUiError(err).message, 'error');
    }
  }, [runCheck, mounted, toast]);

  const readAnnouncements = useCallback(
    (first: boolean) => {
      api.announcements().then(
        (list) => {
          if (!mounted.current) return;
          setAnnouncements(sortAnnouncements(Array.isArray(list) ? list : []));
          setAnnouncementsLoaded(true);
          setAnnouncementsError(null);
        },
        (err) => {
          if (first && mounted.current) setAnnouncementsError(toUiError(err));
        },
      );
    },
    [mounted],
  );

  const fetchServiceStatus = useCallback(
    (force: boolean, reportFailure: boolean): Promise<void> =>
      api.serviceStatus(force).then(
        (status) => {
          if (!mounted.current) return;
          setServiceStatus(status);
          setServiceStatusError(null);
        },
        (err) => {
          const e = toUiError(err);
          if (reportFailure && mounted.current) setServiceStatusError(e);
          throw e;
        },
      ),
    [mounted],
  );

  const readServiceStatus = useCallback(
    (reportFailure: boolean) => {
      fetchServiceStatus(false, reportFailure).catch(() => {});
    },
    [fetchServiceStatus],
  );

  const reloadServiceStatus = useCallback(() => fetchServiceStatus(true, true), [fetchServiceStatus]);
  const reloadAnnouncements = useCallback(() => readAnnouncements(true), [readAnnouncements]);

  const readReleaseInfo = useCallback(() => {
    api.releaseInfo(false).then(
      (info) => mounted.current && setReleaseInfo(info),
      () => {},
    );
  }, [mounted]);

  // Frame start and the periodic reads.
  useEffect(() => {
    readAnnouncements(true);
    readServiceStatus(true);
    scheduledCheck();
    const timers = [
      setInterval(() => readAnnouncements(false), ANNOUNCEMENTS_EVERY_MS),
      setInterval(() => readServiceStatus(true), SERVICE_STATUS_EVERY_MS),
      setInterval(scheduledCheck, UPDATE_CHECK_EVERY_MS),
    ];
    return () => timers.forEach(clearInterval);
  }, [readAnnouncements, readServiceStatus, scheduledCheck]);

  const { installed, version } = state.codex;
  useEffect(readReleaseInfo, [installed, version, readReleaseInfo]);

  useEffect(() => {
    if (installed) return;
    api.codexPackages().then(
      (list) => mounted.current && setPackages(Array.isArray(list) ? list : []),
      () => mounted.current && setPackages([]),
    );
  }, [installed, mounted]);

  // Coming back to the window refreshes what may have changed meanwhile, at most every 20 s.
  useEffect(() => {
    let lastFocusRefresh = Date.now();
    const onFocus = () => {
      const now = Date.now();
      const plan = focusPlan(now, lastUpdateCheck.current, lastFocusRefresh);
      if (plan.checkUpdate) scheduledCheck();
      if (!plan.refresh) return;
      lastFocusRefresh = now;
      api.refreshAccount().then((next) => mounted.current && setState(next), () => {});
      readServiceStatus(false);
      readReleaseInfo();
    };
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [scheduledCheck, readServiceStatus, readReleaseInfo, mounted, setState]);

  // Announcements shown as new on the announcements page stay new there until another page shows.
  const shownAsNew = useRef<string[]>([]);
  const markAnnouncementsSeen = useCallback(() => {
    const fresh = announcements.filter((a) => a.isNew && !seen.has(a.id)).map((a) => a.id);
    if (!fresh.length) return;
    setSeen((prev) => new Set([...prev, ...fresh]));
    shownAsNew.current.push(...fresh);
    api.markAnnouncementsSeen(fresh).catch(() => {});
  }, [announcements, seen]);

  useEffect(() => {
    if (page === 'announcements' || !shownAsNew.current.length) return;
    const ids = new Set(shownAsNew.current);
    shownAsNew.current = [];
    setAnnouncements((list) => list.map((a) => (ids.has(a.id) ? { ...a, isNew: false } : a)));
  }, [page]);

  const go = useCallback((next: PageId) => setPage(next), []);
  useEffect(() => {
    viewRef.current?.scrollTo(0, 0);
  }, [page]);

  const openUpdateDialog = useCallback(() => {
    if (update) promptedUpdates.remember(update.version);
    setUpdateOpen(true);
  }, [update]);

  const badges: Partial<Record<PageId, boolean>> = {
    announcements: announcements.some((a) => a.isNew && !seen.has(a.id)),
    install: !!update || !!releaseInfo?.codexIsNewer,
  };

  const openOneClick = useCallback(() => {
    setOneClick((n) => n + 1);
    setOneClickOpen(true);
  }, []);

  const frame: FrameContextValue = {
    page, go, update, updatesSupported, openUpdateDialog, checkUpdateByUser,
    announcements, announcementsLoaded, announcementsError, reloadAnnouncements, markAnnouncementsSeen,
    serviceStatus, serviceStatusError, reloadServiceStatus, releaseInfo, packages, openOneClick,
    startInstall: setInstallJob,
  };

  return (
    <FrameContext.Provider value={frame}>
      <div className="frame">
        <aside className="side">
          <div className="side-strip" data-drag-region="">
            <span className="side-product">Qiro</span>
          </div>
          <nav className="nav" aria-label="导航">
            {NAV_GROUPS.map((group) => (
              <div className="nav-group" key={group.heading ?? 'main'}>
                {group.heading && <div className="nav-heading">{group.heading}</div>}
                {group.items.map(({ id, label, icon: Icon }) => (
                  <button
                    key={id}
                    type="button"
                    className={cls('nav-item', page === id && 'is-current')}
                    aria-current={page === id ? 'page' : undefined}
                    onClick={() => go(id)}
                  >
                    <Icon size={16} aria-hidden="true" />
                    <span className="nav-label">{label}</span>
                    {badges[id] && <span className="badge" aria-label="有新内容" />}
                  </button>
                ))}
              </div>
            ))}
          </nav>
          <div className="side-foot">
            <AccountMenu onWallet={() => go('wallet')} />
          </div>
        </aside>
        <div className="main-col">
          <header className="topbar" data-drag-region="">
            <div className="topbar-end">
              {state.sandbox && <span className="tag">沙盒</span>}
              {update && <UpdateChip update={update} onOpen={openUpdateDialog} />}
              <LineChip />
            </div>
          </header>
          <div className="view" ref={viewRef}>
            <PageView key={page} page={page} />
          </div>
        </div>
      </div>
      {oneClickOpen && <OneClickDialog key={oneClick} onClose={() => setOneClickOpen(false)} />}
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
      <UpdateDialog
        open={updateOpen}
        update={update}
        onClose={() => setUpdateOpen(false)}
        autoStart={start.updateAutoStart}
      />
    </FrameContext.Provider>
  );
}
