// 钱包: the balance and recent usage, online top-up with a payment that completes in the browser
// (the page then polls the records until the money arrives), redeem codes and the last top-ups.

import { queryOptions, useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { api } from '../../api/api';
import { toUiError } from '../../api/errors';
import { start } from '../../api/mode';
import type { StateView } from '../../api/types';
import { useApp } from '../../app/context';
import { useBusyAction } from '../../data/actions';
import { formatDiscount, formatMoney, formatWhen, nowSecs, todayStart } from '../../lib/format';
import {
  amountCheck, amountInEffect, balanceArrived, digitsOnly, discountFor, FIRST_POLL_MS, FOCUS_POLL_MS, keepChoice,
  pollDelay, QUOTE_DELAY_MS, recordArrived, recordKey, successKeys, type PendingPayment,
} from './wallet';
import { Button } from '../../ui/Button';
import { OutsideMark } from '../../ui/OutsideMark';
import { PageHead, RefreshButton } from '../../ui/PageHead';
import { cls } from '../../ui/cls';
import { ListCard, ReadError } from '../../ui/ListCard';
import { PillPicker } from '../../ui/PillPicker';
import { Spinner } from '../../ui/Spinner';
import './wallet.css';

function statusClass(status: string): string | undefined {
  if (status === 'pending' || status === 'expired') return 'record-status-muted';
  if (status === 'failed') return 'record-status-failed';
  return undefined;
}

/** Read as the page opens; the cache keeps them no longer than the page. */
const topupInfo = queryOptions({ queryKey: ['topup-info'], queryFn: () => api.topupInfo(), gcTime: 0 });
const usageSummary = queryOptions({ queryKey: ['usage-summary'], queryFn: () => api.usage(todayStart()), gcTime: 0 });
const topupRecords = queryOptions({ queryKey: ['topup-records'], queryFn: () => api.topupRecords(), gcTime: 0 });

/** What a check for a pending payment found: whether it arrived, and the account read then. */
interface Arrival {
  arrived: boolean;
  state: StateView | null;
}

export function WalletPage() {
  const { state, setState, toast } = useApp();
  const client = useQueryClient();
  const { busy, run } = useBusyAction();

  const infoRead = useQuery(topupInfo);
  const info = infoRead.data ?? null;
  // 重试 shows the skeleton while it reads again.
  const infoError = infoRead.error && !infoRead.isFetching ? toUiError(infoRead.error).message : null;
  // Usage is a nicety: without it the card shows dashes.
  const usageRead = useQuery(usageSummary);
  const usage = usageRead.data ?? null;
  const recordsRead = useQuery(topupRecords);
  const records = recordsRead.data ?? null;
  const recordsError = recordsRead.error && !recordsRead.isFetching ? toUiError(recordsRead.error).message : null;
  const readRecords = () => client.fetchQuery({ ...topupRecords, staleTime: 0 });

  // The choices the user made; new settings keep them while still offered, else the first.
  const [chosenAmount, setChosen] = useState<number | null>(null);
  const [chosenMethod, setMethod] = useState<string | null>(null);
  const chosen = info ? keepChoice(chosenAmount, info.amountOptions) : chosenAmount;
  const method = info ? keepChoice(chosenMethod, info.methods.map((x) => x.id)) : chosenMethod;
  const [custom, setCustom] = useState('');
  // A preview may open the page waiting for an order that was never placed: nothing to look for.
  const [previewOrder] = useState<PendingPayment | null>(() =>
    start.waitingOrder
      ? { ...start.waitingOrder, since: nowSecs(), before: state.account?.balance ?? null, seen: null, opened: !state.sandbox }
      : null,
  );
  const [pending, setPending] = useState<PendingPayment | null>(previewOrder);
  const [code, setCode] = useState('');

  const symbol = info?.currency.symbol ?? '$';
  const rate = info?.currency.rate ?? 1;

  const refresh = () =>
    run(
      'refresh',
      () => {
        void infoRead.refetch();
        void usageRead.refetch();
        void recordsRead.refetch();
        return api.refreshAccount();
      },
      setState,
    );

  // ---- amount, method and quote -------------------------------------------------------------
  const amount = amountInEffect(custom, chosen);
  const methodView = info?.methods.find((m) => m.id === method) ?? null;
  const check = info && amount !== null ? amountCheck(amount, info, methodView) : null;
  const valid = info !== null && amount !== null && check === null;

  // Asked once the amount has stayed the same for a moment; only the latest request's answer counts
  // (a new request takes its place in the mutation), and only for its amount.
  const [quote, setQuote] = useState<{ amount: number; money: string } | null>(null);
  // A failed quote counts only for the amount and the retry it was asked for.
  const [quoteError, setQuoteError] = useState<{ amount: number; retry: number; message: string } | null>(null);
  const [quoteRetry, setQuoteRetry] = useState(0);
  const { mutate: askQuote } = useMutation({ mutationFn: (amount: number) => api.topupQuote(amount) });
  const quotedAmount = quote?.amount ?? null;
  useEffect(() => {
    if (!valid || amount === null || quotedAmount === amount) return;
    const retry = quoteRetry;
    const timer = setTimeout(
      () =>
        askQuote(amount, {
          onSuccess: (money) => setQuote({ amount, money }),
          onError: (err) => setQuoteError({ amount, retry, message: toUiError(err).message }),
        }),
      QUOTE_DELAY_MS,
    );
    return () => clearTimeout(timer);
  }, [amount, valid, quoteRetry, quotedAmount, askQuote]);
  const payable = quote && quote.amount === amount ? quote.money : null;
  const quoteFailure =
    quoteError && quoteError.amount === amount && quoteError.retry === quoteRetry && payable === null
      ? quoteError.message
      : null;

  // ---- payment and its arrival ------------------------------------------------------------
  // The pending payment as the latest check sees it (a check may end after 返回 or a new order).
  const pendingRef = useRef<PendingPayment | null>(null);
  useEffect(() => {
    pendingRef.current = pending;
  }, [pending]);

  const pay = () =>
    run(
      'pay',
      async () => {
        if (amount === null || method === null) return null;
        const since = nowSecs();
        const before = state.account?.balance ?? null;
        const answer = await api.topupPay(amount, method);
        const seen = await readRecords().then(successKeys, () => null);
        return { amount, money: answer.money, since, before, seen, opened: answer.opened };
      },
      (order) => order && setPending(order),
    );

  /** Looks for the payment in the records, and (when found, or when asked) in the balance. */
  async function lookForArrival(p: PendingPayment, forced: boolean): Promise<Arrival> {
    const list = await readRecords();
    let arrived = recordArrived(list, p);
    let next: StateView | null = null;
    if (arrived || forced) {
      next = await api.refreshAccount();
      if (!arrived && balanceArrived(next.account?.balance ?? null, p, rate)) arrived = true;
    }
    return { arrived, state: next };
  }

  /** Shows what a check found; true once the payment is in (or no longer waited for). */
  function showArrival(p: PendingPayment, { arrived, state: next }: Arrival): boolean {
    if (next) setState(next);
    if (!arrived) return false;
    if (pendingRef.current !== p) return true;
    pendingRef.current = null;
    setPending(null);
    const account = next?.account;
    toast(account ? `充值已到账，余额 ${account.balanceText}` : '充值已到账');
    void usageRead.refetch();
    return true;
  }
  const checkRef = useRef({ lookForArrival, showArrival });
  useEffect(() => {
    checkRef.current = { lookForArrival, showArrival };
  });

  // The polls' answers are shown only while the page shows (see data/actions.ts).
  const { mutate: poll } = useMutation({ mutationFn: (p: PendingPayment) => checkRef.current.lookForArrival(p, false) });
  useEffect(() => {
    if (!pending || pending === previewOrder) return;
    let checks = 0;
    let running = false;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const schedule = (ms: number) => {
      clearTimeout(timer);
      timer = setTimeout(tick, ms);
    };
    // A check that fails counts as not arrived.
    function tick() {
      if (running || stopped || !pending) return;
      running = true;
      checks += 1;
      let arrived = false;
      poll(pending, {
        onSuccess: (found) => {
          arrived = checkRef.current.showArrival(pending, found);
        },
        onSettled: () => {
          running = false;
          if (!stopped && !arrived) schedule(pollDelay(checks));
        },
      });
    }
    const onFocus = () => {
      if (!running && !stopped) schedule(FOCUS_POLL_MS);
    };
    schedule(FIRST_POLL_MS);
    window.addEventListener('focus', onFocus);
    return () => {
      stopped = true;
      clearTimeout(timer);
      window.removeEventListener('focus', onFocus);
    };
  }, [pending, previewOrder, poll]);

  const paid = () => {
    const p = pendingRef.current;
    if (!p) return;
    void run(
      'paid',
      () => lookForArrival(p, true),
      (found) => {
        if (!showArrival(p, found)) toast('暂未到账，请稍后再试', 'error');
      },
    );
  };

  const { mutate: readState } = useMutation({ mutationFn: () => api.getState() });
  const redeem = () =>
    run(
      'redeem',
      () => api.redeemCode(code.trim()),
      (answer) => {
        setCode('');
        toast(`兑换成功，到账 ${answer.added}`);
        readState(undefined, { onSuccess: setState, onError: (err) => toast(toUiError(err).message, 'error') });
      },
    );

  const { mutate: openSite } = useMutation({ mutationFn: () => api.openPage('topup') });
  const openTopupSite = () => openSite(undefined, { onError: (err) => toast(toUiError(err).message, 'error') });

  const balance = state.account?.balance ?? null;
  const paying = busy === 'pay';

  return (
    <section className="page wallet" aria-labelledby="page-title">
      <PageHead title="钱包">
        <Button size="sm" variant="ghost" icon={<OutsideMark />} onClick={openTopupSite}>
          网站充值页
        </Button>
        <RefreshButton
          busy={busy === 'refresh'}
          onClick={refresh}
        />
      </PageHead>

      <div className="card wallet-summary">
        <div className="wallet-figure">
          <span className="wallet-label">可用余额</span>
          <strong className={cls('wallet-balance', balance !== null && balance <= 0 && 'is-warn')}>
            {state.account?.balanceText ?? '—'}
          </strong>
        </div>
        <div className="wallet-figure">
          <span className="wallet-label">今日用量</span>
          <span className="wallet-value">{usage?.today ?? '—'}</span>
        </div>
        <div className="wallet-figure">
          <span className="wallet-label">近 7 日用量</span>
          <span className="wallet-value">{usage?.week ?? '—'}</span>
        </div>
      </div>

      <section className="card wallet-topup" aria-labelledby="topup-title">
        <h2 className="card-title" id="topup-title">
          充值
        </h2>
        {infoError !== null && !info ? (
          <ReadError
            inCard
            message={infoError}
            onRetry={() => void infoRead.refetch()}
          />
        ) : !info ? (
          <div className="skeleton" role="status" aria-label="正在读取充值信息">
            <div className="skeleton-bar" style={{ width: '62%' }} />
            <div className="skeleton-bar" style={{ width: '38%' }} />
          </div>
        ) : !info.online ? (
          <div className="wallet-offline">
            <p>暂不支持在线充值，请前往网站充值或使用兑换码</p>
            <Button size="sm" icon={<OutsideMark />} onClick={openTopupSite}>
              前往网站
            </Button>
          </div>
        ) : pending ? (
          <div className="wallet-waiting" role="status" aria-labelledby="waiting-title">
            <h3 className="wallet-waiting-title" id="waiting-title">
              <Spinner size={14} /> 正在等待付款
            </h3>
            <p>
              {pending.opened ? '支付页已在浏览器中打开。' : '沙盒模式：订单已创建，没有打开浏览器。'}
              应付 <strong>{pending.money}</strong> 元，支付完成后余额自动更新。
            </p>
            <div className="wallet-actions">
              <Button variant="solid" busy={busy === 'paid'} busyLabel="正在核对…" onClick={paid}>
                我已付款
              </Button>
              <Button onClick={() => setPending(null)}>返回</Button>
            </div>
          </div>
        ) : (
          <div className="wallet-form">
            <div className="wallet-field">
              <span className="wallet-label" id="amount-label">
                充值数量
              </span>
              <PillPicker
                label="充值数量"
                options={info.amountOptions.map((a) => {
                  const d = discountFor(info.discounts, a);
                  return { value: a, label: formatMoney(a * rate, symbol), note: d !== null ? formatDiscount(d) : null };
                })}
                value={custom.trim() ? null : chosen}
                onChange={(a) => {
                  setChosen(a);
                  setCustom('');
                }}
                disabled={paying}
              >
                <input
                  className={cls('field', 'wallet-custom', custom.trim() !== '' && check !== null && 'is-invalid')}
                  placeholder="其他数量"
                  aria-label="其他数量"
                  inputMode="numeric"
                  maxLength={6}
                  value={custom}
                  aria-invalid={custom.trim() !== '' && check !== null ? true : undefined}
                  disabled={paying}
                  onChange={(e) => setCustom(digitsOnly(e.target.value))}
                />
              </PillPicker>
            </div>
            <div className="wallet-field">
              <span className="wallet-label">支付方式</span>
              <PillPicker
                label="支付方式"
                options={info.methods.map((m) => ({ value: m.id, label: m.name }))}
                value={method}
                onChange={setMethod}
                disabled={paying}
              />
            </div>
            <p className="wallet-price" aria-live="polite">
              <PriceLine
                check={check}
                quoteError={quoteFailure}
                onRetry={() => setQuoteRetry((n) => n + 1)}
                amount={amount}
                hasOptions={info.amountOptions.length > 0}
                payable={payable}
                arrival={
                  amount !== null
                    ? formatMoney(amount * rate, symbol) +
                      (discountFor(info.discounts, amount) !== null
                        ? ` · ${formatDiscount(discountFor(info.discounts, amount)!)}`
                        : '')
                    : ''
                }
              />
            </p>
            <Button
              variant="solid"
              busy={paying}
              busyLabel="正在下单…"
              disabled={!valid || method === null || payable === null}
              onClick={pay}
            >
              去支付
            </Button>
            <p className="note">支付在浏览器中完成，到账后余额自动更新。</p>
          </div>
        )}
      </section>

      {info?.redemption && (
        <section className="card wallet-redeem" aria-labelledby="redeem-title">
          <h2 className="card-title" id="redeem-title">
            兑换码
          </h2>
          <form
            className="redeem-form"
            onSubmit={(e) => {
              e.preventDefault();
              if (code.trim()) void redeem();
            }}
          >
            <input
              className="field"
              placeholder="输入兑换码"
              aria-label="兑换码"
              maxLength={200}
              spellCheck={false}
              value={code}
              onChange={(e) => setCode(e.target.value)}
            />
            <Button type="submit" busy={busy === 'redeem'} busyLabel="正在兑换…" disabled={!code.trim()}>
              兑换
            </Button>
          </form>
        </section>
      )}

      <section className="wallet-records" aria-labelledby="records-title">
        <div className="section-head">
          <h2 className="section-title" id="records-title">
            充值记录
          </h2>
          <span className="note">最近 20 笔</span>
        </div>
        <ListCard
          loading={records === null && recordsError === null}
          error={records === null ? recordsError : null}
          onRetry={() => void recordsRead.refetch()}
          empty={records !== null && records.length === 0}
          emptyText="暂无充值记录"
        >
          <ul className="record-list">
            {(records ?? []).map((r) => (
              <li className="record-row" key={recordKey(r)}>
                <div>
                  <strong>{formatMoney(r.amount * rate, symbol)}</strong>
                  <div className="note">
                    实付 {r.money} 元 · {r.method}
                  </div>
                </div>
                <div className="record-end">
                  <span className={statusClass(r.status)}>{r.statusLabel}</span>
                  <span className="note">{formatWhen(r.createdAt)}</span>
                </div>
              </li>
            ))}
          </ul>
        </ListCard>
      </section>
    </section>
  );
}

interface PriceLineProps {
  check: string | null;
  quoteError: string | null;
  onRetry: () => void;
  amount: number | null;
  hasOptions: boolean;
  payable: string | null;
  arrival: string;
}

function PriceLine({ check, quoteError, onRetry, amount, hasOptions, payable, arrival }: PriceLineProps) {
  if (check !== null) return <span className="error-text">{check}</span>;
  if (quoteError !== null) {
    return (
      <span className="error-text">
        {quoteError}{' '}
        <button type="button" className="link" onClick={onRetry}>
          重试
        </button>
      </span>
    );
  }
  if (amount === null) return <span className="note">{hasOptions ? '请选择充值数量' : '请输入充值数量'}</span>;
  if (payable === null) {
    return (
      <span className="note">
        <Spinner size={12} /> 正在计算应付金额…
      </span>
    );
  }
  return (
    <span>
      应付 <strong>{payable}</strong> 元 <span className="note">到账 {arrival}</span>
    </span>
  );
}
