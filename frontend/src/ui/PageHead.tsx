import { RefreshCw } from 'lucide-react';
import type { ReactNode } from 'react';
import { Button } from './Button';

/** A page's heading row: its title, which names the page's section, and the page's buttons. */
export function PageHead({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <header className="page-head">
      <h1 className="page-title" id="page-title">
        {title}
      </h1>
      {children !== undefined && <div className="page-actions">{children}</div>}
    </header>
  );
}

/** The 刷新 button of a page head. */
export function RefreshButton({ busy, disabled, onClick }: { busy: boolean; disabled?: boolean; onClick: () => void }) {
  return (
    <Button
      size="sm"
      icon={<RefreshCw size={14} aria-hidden="true" />}
      busy={busy}
      busyLabel="正在刷新…"
      disabled={disabled}
      onClick={onClick}
    >
      刷新
    </Button>
  );
}
