// What the workbench's tool panels share: the state before setup, the notes under a panel and the
// facts rows of balance and key.

import type { ReactNode } from 'react';
import type { AccountView } from '../../api/types';
import { formatClock } from '../../lib/format';
import { Button } from '../../ui/Button';
import { cls } from '../../ui/cls';
import { ErrorText } from '../../ui/ErrorText';
import { balanceWarning } from './facts';

/** The panel of a tool not yet set up: its one way forward is 一键配置. */
export function Unconfigured({ onSetup, disabled }: { onSetup: () => void; disabled: boolean }) {
  return (
    <>
      <h2 className="panel-heading">尚未配置</h2>
      <p className="note">选择分组和模型后即可使用</p>
      <div className="panel-actions">
        <Button variant="solid" onClick={onSetup} disabled={disabled}>
          一键配置
        </Button>
      </div>
    </>
  );
}

/** A panel's notes in order; an alert one is read out as such. */
export function PanelNotes({ notes }: { notes: { text: string; alert?: boolean }[] }) {
  return notes.map((n) =>
    n.alert ? (
      <ErrorText key={n.text} message={n.text} />
    ) : (
      <p key={n.text} className="note">
        {n.text}
      </p>
    ),
  );
}

export function Fact({ label, children }: { label: ReactNode; children: ReactNode }) {
  return (
    <div className="fact">
      <dt>{label}</dt>
      <dd>{children}</dd>
    </div>
  );
}

/** The balance, amber when used up, with the time it was read and the way to top up. */
export function BalanceFact({ account, onTopUp }: { account: AccountView | null; onTopUp: () => void }) {
  return (
    <Fact label="可用余额">
      {account ? (
        <b className={cls(balanceWarning(account) && 'warn-text')} title={`同步于 ${formatClock(account.syncedAt)}`}>
          {account.balanceText}
        </b>
      ) : (
        '—'
      )}
      <Button size="sm" onClick={onTopUp}>
        充值
      </Button>
    </Fact>
  );
}

export function KeyFact({ keyHint }: { keyHint: string | null }) {
  return (
    <Fact label="密钥">
      {keyHint ? (
        <>
          <span className="dot dot-ok" aria-hidden="true" />
          <span className="mono">{keyHint}</span>
        </>
      ) : (
        '未创建'
      )}
    </Fact>
  );
}
