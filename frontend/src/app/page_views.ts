// The pages built so far; every other page id shows the coming-soon page.

import type { ComponentType } from 'react';
import { KeysPage } from '../keys/KeysPage';
import { AnnouncementsPage } from '../pages/AnnouncementsPage';
import { MarketPage } from '../pages/MarketPage';
import { StatusPage } from '../pages/StatusPage';
import { SupportPage } from '../pages/SupportPage';
import type { PageId } from './pages';

export const PAGE_VIEWS: Partial<Record<PageId, ComponentType>> = {
  models: MarketPage,
  keys: KeysPage,
  status: StatusPage,
  announcements: AnnouncementsPage,
  support: SupportPage,
};
