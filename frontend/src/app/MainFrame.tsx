// The frame around the pages once logged in: its layout (side navigation, top bar, the page's
// view) and its routing (which page shows). What it offers the pages is in FrameProvider.

import { useEffect, useRef, useState } from 'react';
import { start } from '../api/mode';
import { reads, useFrameRead, useUpdateCheck } from '../data/reads';
import { cls } from '../ui/cls';
import { AccountMenu } from './AccountMenu';
import { useApp } from './context';
import { useFrame } from './frame';
import { FrameProvider } from './FrameProvider';
import { LineChip } from './LineChip';
import { PageView } from './PageView';
import { NAV_GROUPS, type PageId } from './pages';
import { UpdateChip } from './UpdateChip';

export function MainFrame() {
  const [page, setPage] = useState<PageId>(start.page);
  const viewRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    viewRef.current?.scrollTo(0, 0);
  }, [page]);

  return (
    <FrameProvider page={page} go={setPage}>
      <div className="frame">
        <SideNav />
        <div className="main-col">
          <TopBar />
          <div className="view" ref={viewRef}>
            <PageView key={page} page={page} />
          </div>
        </div>
      </div>
    </FrameProvider>
  );
}

function SideNav() {
  const { page, go, seenAnnouncements } = useFrame();
  const announcements = useFrameRead(reads.announcements).data ?? [];
  const releaseInfo = useFrameRead(reads.releaseInfo).data ?? null;
  const { update } = useUpdateCheck();
  const badges: Partial<Record<PageId, boolean>> = {
    announcements: announcements.some((a) => a.isNew && !seenAnnouncements.has(a.id)),
    install: !!update || !!releaseInfo?.codexIsNewer,
  };

  return (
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
  );
}

function TopBar() {
  const { state } = useApp();
  const { openUpdateDialog } = useFrame();
  const { update } = useUpdateCheck();
  return (
    <header className="topbar" data-drag-region="">
      <div className="topbar-end">
        {state.sandbox && <span className="tag">沙盒</span>}
        {update && <UpdateChip update={update} onOpen={openUpdateDialog} />}
        <LineChip />
      </div>
    </header>
  );
}
