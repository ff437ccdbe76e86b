// The pages built so far; every other page id shows the coming-soon page.

import type { ComponentType } from 'react';
import { DiagnosePage } from '../pages/diagnose/DiagnosePage';
import { KeysPage } from '../pages/keys/KeysPage';
import { InstallPage } from '../pages/install/InstallPage';
import { AnnouncementsPage } from '../pages/announcements/AnnouncementsPage';
import { MarketPage } from '../pages/models/MarketPage';
import { ShopPage } from '../pages/shop/ShopPage';
import { StatusPage } from '../pages/status/StatusPage';
import { SupportPage } from '../pages/support/SupportPage';
import { UsageLogsPage } from '../pages/logs/UsageLogsPage';
import { WalletPage } from '../pages/wallet/WalletPage';
import type { PageId } from './pages';

export const PAGE_VIEWS: Partial<Record<PageId, ComponentType>> = {
  diagnose: DiagnosePage,
  logs: UsageLogsPage,
  models: MarketPage,
  wallet: WalletPage,
  keys: KeysPage,
  shop: ShopPage,
  status: StatusPage,
  announcements: AnnouncementsPage,
  support: SupportPage,
  install: InstallPage,
};
