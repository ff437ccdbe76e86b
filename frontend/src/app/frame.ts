// The context the pages read inside the main frame: the current page, navigation, the frame's
// dialogs and the announcements seen. A module of its own, so that the pages need not import the
// frame that shows them. What the frame reads for several pages is in the data layer
// (data/reads.ts), kept fresh by the frame's schedule.

import { createContext, useContext } from 'react';
import type { Announcement } from '../api/types';
import type { InstallJob } from '../pages/install/install';
import type { PageId } from './pages';

export interface FrameContextValue {
  page: PageId;
  go: (page: PageId) => void;
  /** Opens the update dialog on the update found; it is not prompted by itself again. */
  openUpdateDialog: () => void;
  /** Opens the one-click dialog, afresh. */
  openOneClick: () => void;
  /** Opens the install dialog on a job (the caller has asked for any confirmation). */
  startInstall: (job: InstallJob) => void;
  /** The announcements marked seen in this session: they no longer badge the navigation. */
  seenAnnouncements: ReadonlySet<string>;
  /** Marks the listed new announcements seen; called by the page that shows them. */
  markAnnouncementsSeen: (shown: Announcement[]) => void;
}

export const FrameContext = createContext<FrameContextValue | null>(null);

export function useFrame(): FrameContextValue {
  const value = useContext(FrameContext);
  if (!value) throw new Error('useFrame 要在主界面里用');
  return value;
}
