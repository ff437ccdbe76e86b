// The pages built so far; every other page id shows the coming-soon page.

import type { ComponentType } from 'react';
import { DiagnosePage } from '../diagnose/DiagnosePage';
import { KeysPage } from '../keys/KeysPage';
import { InstallPage } from './InstallPage';
import { AnnouncementsPage } from '../pages/AnnouncementsPage';
import { MarketPage } from '../pages/MarketPage';
import { ShopPage } from '../pages/ShopPage';
import { StatusPage } from '../pages/StatusPage';
import { SupportPage } from '../pages/SupportPage';
import { UsageLogsPage } from '../pages/UsageLogsPage';
import { WalletPage } from '../pages/WalletPage';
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
