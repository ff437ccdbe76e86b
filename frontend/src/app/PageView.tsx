// The page of the current navigation id; pages not built yet say so.

import { ClaudePanel } from '../claude/ClaudePanel';
import { DiagnosePage } from '../diagnose/DiagnosePage';
import { KeysPage } from '../keys/KeysPage';
import { ComingSoon } from './ComingSoon';
import { useFrame } from './MainFrame';
import type { PageId } from './pages';

export function PageView({ page }: { page: PageId }) {
  const frame = useFrame();
  switch (page) {
    case 'home':
      return <HomeStandIn />;
    case 'keys':
      return <KeysPage />;
    case 'diagnose':
      // The one-click dialog belongs to the home page's Codex panel.
      return <DiagnosePage onOneClick={() => frame.go('home')} />;
    default:
      return <ComingSoon page={page} />;
  }
}

/** The home page until its tool switch arrives: the Claude Code panel alone. */
function HomeStandIn() {
  return (
    <section className="page" aria-labelledby="page-title">
      <h1 className="page-title" id="page-title">
        工作台
      </h1>
      <ClaudePanel />
    </section>
  );
}
