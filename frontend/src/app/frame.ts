// The context the pages read inside the main frame: the current page, navigation, the frame's
// dialogs and what the frame reads for several pages. A module of its own, so that the pages need
// not import the frame that shows them.

import { createContext, useContext } from 'react';
import type { UiError } from '../api/errors';
import type { Announcement, PackageEntry, ReleaseInfo, StatusPage, UpdateInfo } from '../api/types';
import type { InstallJob } from '../pages/install/install';
import type { PageId } from './pages';

export interface FrameContextValue {
  page: PageId;
  go: (page: PageId) => void;
  update: UpdateInfo | null;
  /** null until the first check has answered. */
  updatesSupported: boolean | null;
  openUpdateDialog: () => void;
  /** The user's own check: opens the dialog when an update is found, else says it is up to date. */
  checkUpdateByUser: () => Promise<void>;
  announcements: Announcement[];
  /** False until the first read of the announcements has answered. */
  announcementsLoaded: boolean;
  announcementsError: UiError | null;
  /** Reads the announcements again (the page's 重试). */
  reloadAnnouncements: () => void;
  /** Records the listed new announcements as seen; called by the page that shows them. */
  markAnnouncementsSeen: () => void;
  serviceStatus: StatusPage | null;
  serviceStatusError: UiError | null;
  /** The status page's own read, past the back end's cache; fails with the error it records. */
  reloadServiceStatus: () => Promise<void>;
  releaseInfo: ReleaseInfo | null;
  packages: PackageEntry[];
  /** Opens the one-click dialog, afresh. */
  openOneClick: () => void;
  /** Opens the install dialog on a job (the caller has asked for any confirmation). */
  startInstall: (job: InstallJob) => void;
}

export const FrameContext = createContext<FrameContextValue | null>(null);

export function useFrame(): FrameContextValue {
  const value = useContext(FrameContext);
  if (!value) throw new Error('useFrame 要在主界面里用');
  return value;
}
