// The pages built so far; every other page id shows the coming-soon page.

import type { ComponentType } from 'react';
import { KeysPage } from '../keys/KeysPage';
import { ShopPage } from '../pages/ShopPage';
import { UsageLogsPage } from '../pages/UsageLogsPage';
import { WalletPage } from '../pages/WalletPage';
import type { PageId } from './pages';

export const PAGE_VIEWS: Partial<Record<PageId, ComponentType>> = {
  logs: UsageLogsPage,
  keys: KeysPage,
  wallet: WalletPage,
  shop: ShopPage,
};
