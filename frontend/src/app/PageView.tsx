// The page of each navigation id: the frame's routing table.

import type { ComponentType } from 'react';
import { AnnouncementsPage } from '../pages/announcements/AnnouncementsPage';
import { ConfigPage } from '../pages/config/ConfigPage';
import { DiagnosePage } from '../pages/diagnose/DiagnosePage';
import { HomePage } from '../pages/home/HomePage';
import { InstallPage } from '../pages/install/InstallPage';
import { KeysPage } from '../pages/keys/KeysPage';
import { UsageLogsPage } from '../pages/logs/UsageLogsPage';
import { MarketPage } from '../pages/models/MarketPage';
import { ShopPage } from '../pages/shop/ShopPage';
import { StatusPage } from '../pages/status/StatusPage';
import { SupportPage } from '../pages/support/SupportPage';
import { WalletPage } from '../pages/wallet/WalletPage';
import type { PageId } from './pages';

const PAGE_VIEWS: Record<PageId, ComponentType> = {
  home: HomePage,
  logs: UsageLogsPage,
  models: MarketPage,
  wallet: WalletPage,
  keys: KeysPage,
  shop: ShopPage,
  status: StatusPage,
  announcements: AnnouncementsPage,
  support: SupportPage,
  config: ConfigPage,
  diagnose: DiagnosePage,
  install: InstallPage,
};

export function PageView({ page }: { page: PageId }) {
  const View = PAGE_VIEWS[page];
  return <View />;
}
