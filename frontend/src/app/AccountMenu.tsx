import * as Popover from '@radix-ui/react-popover';
import { useMutation } from '@tanstack/react-query';
import { LogOut, User, Wallet } from 'lucide-react';
import { useRef, useState, type KeyboardEvent } from 'react';
import { api } from '../api/api';
import { previewParams } from '../api/mode';
import { toUiError } from '../api/errors';
import { Spinner } from '../ui/Spinner';
import { OutsideMark } from '../ui/OutsideMark';
import { accountName, avatarLetter } from './account';
import { useBusyAction } from '../data/actions';
import { useApp } from './context';

export function AccountMenu({ onWallet }: { onWallet: () => void }) {
  const { state, setState, toast } = useApp();
  const { busy, run } = useBusyAction();
  const [open, setOpen] = useState(previewParams.open === 'account-menu');
  const leaving = busy === 'logout';
  const menu = useRef<HTMLDivElement>(null);
  const account = state.account;
  const name = accountName(account);

  function moveFocus(event: KeyboardEvent) {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    event.preventDefault();
    const items = Array.from(menu.current?.querySelectorAll<HTMLElement>('[role="menuitem"]:not(:disabled)') ?? []);
    if (!items.length) return;
    const at = items.indexOf(document.activeElement as HTMLElement);
    const step = event.key === 'ArrowDown' ? 1 : -1;
    const next = at < 0 ? (step > 0 ? 0 : items.length - 1) : (at + step + items.length) % items.length;
    items[next].focus();
  }

  // A failure to open it is told only while the frame shows (see data/actions.ts).
  const { mutate: openPage } = useMutation({ mutationFn: () => api.openPage('account') });
  function openAccountPage() {
    setOpen(false);
    openPage(undefined, { onError: (err) => toast(toUiError(err).message, 'error') });
  }

  const logOut = () =>
    run(
      'logout',
      async () => {
        await api.logout();
        return api.getState();
      },
      setState,
    );

  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Popover.Trigger asChild>
        <button type="button" className="account-button" aria-label={`账户：${name}`} aria-haspopup="menu">
          <span className="avatar" aria-hidden="true">
            {avatarLetter(account)}
          </span>
          <span className="account-text">
            <span className="account-name">{name}</span>
            {account && <span className="account-balance">余额 {account.balanceText}</span>}
          </span>
        </button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content
          ref={menu}
          className="menu"
          role="menu"
          side="top"
          align="start"
          sideOffset={6}
          onKeyDown={moveFocus}
          onOpenAutoFocus={(e) => {
            e.preventDefault();
            menu.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
          }}
        >
          <button type="button" role="menuitem" className="menu-item" onClick={openAccountPage}>
            <User size={16} aria-hidden="true" />
            我的账户
            <OutsideMark />
          </button>
          <button
            type="button"
            role="menuitem"
            className="menu-item"
            onClick={() => {
              setOpen(false);
              onWallet();
            }}
          >
            <Wallet size={16} aria-hidden="true" />
            钱包与充值
          </button>
          <div className="menu-sep" role="separator" />
          <button type="button" role="menuitem" className="menu-item" onClick={logOut} aria-busy={leaving || undefined}>
            {leaving ? <Spinner size={16} /> : <LogOut size={16} aria-hidden="true" />}
            退出登录
          </button>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
