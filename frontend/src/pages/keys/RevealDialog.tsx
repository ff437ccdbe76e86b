import * as Dialog from '@radix-ui/react-dialog';
import { useEffect, useRef, useState } from 'react';
import { useApp } from '../../app/context';
import { copyText } from '../../lib/copy';
import { Button } from '../../ui/Button';
import { dialogFocus } from '../../ui/focusKeeper';
import { keyTitle } from './rules';

/** How long a closed reveal dialog keeps the key before dropping it. */
export const FORGET_AFTER_MS = 400;

export interface Revealed {
  name: string;
  key: string;
}

/**
 * Shows one key in full. Closing fades the panel out at once; 400 ms later the dialog and the key
 * it held are gone. The key goes nowhere else: not into a toast, a log line or a cache. Give each
 * reveal its own `key`, so that a new reveal never inherits the timer of the one before.
 */
export function RevealDialog({ revealed, onForget }: { revealed: Revealed | null; onForget: () => void }) {
  const { toast } = useApp();
  const [closing, setClosing] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const open = revealed !== null;

  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  function close() {
    if (closing) return;
    setClosing(true);
    timer.current = setTimeout(() => {
      timer.current = null;
      onForget();
    }, FORGET_AFTER_MS);
  }

  async function copy() {
    if (!revealed) return;
    const ok = await copyText(revealed.key);
    toast(ok ? '已复制' : '复制失败，请手动复制', ok ? 'ok' : 'error');
  }

  return (
    <Dialog.Root open={open} onOpenChange={(next) => !next && close()}>
      <Dialog.Portal>
        <Dialog.Overlay className="veil" data-closing={closing || undefined} />
        <Dialog.Content
          className="dialog reveal-dialog"
          data-closing={closing || undefined}
          aria-describedby={undefined}
          onOpenAutoFocus={dialogFocus.onOpen}
          onCloseAutoFocus={dialogFocus.onClose}
        >
          <Dialog.Title className="dialog-title">{keyTitle(revealed?.name ?? '', '密钥')}</Dialog.Title>
          <div className="dialog-body">
            <code className="reveal-key mono selectable" aria-label="完整的密钥">
              {revealed?.key}
            </code>
            <p className="dialog-text">请妥善保管，切勿泄露。持有密钥即可使用账户余额。</p>
          </div>
          <div className="dialog-foot">
            <Button variant="ghost" onClick={close} disabled={closing}>
              关闭
            </Button>
            <Button variant="solid" onClick={copy} disabled={closing}>
              复制
            </Button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
