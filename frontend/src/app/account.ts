import type { AccountView } from '../api/types';
import { shownName } from '../lib/format';

const firstChar = (text: string) => Array.from(text.trim())[0] ?? '';

export function avatarLetter(account: AccountView | null): string {
  const letter = firstChar(account?.displayName ?? '') || firstChar(shownName(account?.username ?? '')) || 'Q';
  return letter.toUpperCase();
}

export function accountName(account: AccountView | null): string {
  if (!account) return '未登录';
  return account.emailMasked || shownName(account.username);
}

