import {
  Activity, Bell, Download, FileText, House, KeyRound, LayoutGrid, MessageCircle, ScrollText, ShoppingBag, Signal,
  Wallet, type LucideIcon,
} from 'lucide-react';

export type PageId =
  | 'home' | 'logs' | 'models' | 'wallet' | 'keys'
  | 'shop' | 'status' | 'announcements' | 'support'
  | 'config' | 'diagnose' | 'install';

export interface NavItem {
  id: PageId;
  label: string;
  icon: LucideIcon;
}

export const NAV_GROUPS: { heading: string | null; items: NavItem[] }[] = [
  {
    heading: null,
    items: [
      { id: 'home', label: '工作台', icon: House },
      { id: 'logs', label: '使用日志', icon: ScrollText },
      { id: 'models', label: '模型广场', icon: LayoutGrid },
      { id: 'wallet', label: '钱包', icon: Wallet },
      { id: 'keys', label: 'API 密钥', icon: KeyRound },
    ],
  },
  {
    heading: '服务',
    items: [
      { id: 'shop', label: 'AI 代充', icon: ShoppingBag },
      { id: 'status', label: '服务状态', icon: Signal },
      { id: 'announcements', label: '公告', icon: Bell },
      { id: 'support', label: '客服支持', icon: MessageCircle },
    ],
  },
  {
    heading: '工具',
    items: [
      { id: 'config', label: '配置与备份', icon: FileText },
      { id: 'diagnose', label: '诊断与修复', icon: Activity },
      { id: 'install', label: '安装与更新', icon: Download },
    ],
  },
];

export const PAGE_IDS: PageId[] = NAV_GROUPS.flatMap((g) => g.items.map((i) => i.id));

/** The first page of the frame: home, or the preview's choice ("claude" opens home). */
export function firstPage(preview: string): PageId {
  return (PAGE_IDS as string[]).includes(preview) ? (preview as PageId) : 'home';
}
