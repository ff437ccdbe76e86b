// The page of the current navigation id; pages not built yet say so.

import { KeysPage } from '../keys/KeysPage';
import { ComingSoon } from './ComingSoon';
import { ConfigPage } from './config/ConfigPage';
import { HomePage } from './home/HomePage';
import type { PageId } from './pages';

export function PageView({ page }: { page: PageId }) {
  switch (page) {
    case 'home':
      return <HomePage />;
    case 'config':
      return <ConfigPage />;
    case 'keys':
      return <KeysPage />;
    default:
      return <ComingSoon page={page} />;
  }
}
