// The page of the current navigation id; pages not built yet say so.

import { ComingSoon } from './ComingSoon';
import { ConfigPage } from '../pages/config/ConfigPage';
import { HomePage } from '../pages/home/HomePage';
import { PAGE_VIEWS } from './page_views';
import type { PageId } from './pages';

export function PageView({ page }: { page: PageId }) {
  if (page === 'home') return <HomePage />;
  if (page === 'config') return <ConfigPage />;
  const View = PAGE_VIEWS[page];
  return View ? <View /> : <ComingSoon page={page} />;
}
