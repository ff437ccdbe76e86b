// The log-in screen: user name and password, then a second-factor code when the account asks.

import { Eye, EyeOff } from 'lucide-react';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { api } from '../api/api';
import { start } from '../api/mode';
import { toUiError, type UiError } from '../api/errors';
import type { StateView } from '../api/types';
import { reads, useUpdateCheck } from '../data/reads';
import { formatHost } from '../lib/format';
import { Button } from '../ui/Button';
import { ErrorText } from '../ui/ErrorText';
import { OutsideMark } from '../ui/OutsideMark';
import { ProductMark } from '../ui/ProductMark';
import { useApp } from './context';
import { UpdateChip } from './UpdateChip';
import { UpdateDialog } from './UpdateDialog';
import { overlayOpen, promptedUpdates } from './updates';

type Step = 'password' | '2fa';
type Field = 'username' | 'password' | 'code';

/** A failed step of logging in, with the field it is about. */
interface Failure extends UiError {
  field: Field;
  /** The second step has expired: the log-in starts again from the password. */
  expired: boolean;
}

/** Where a log-in step leads: the main frame's first state, or the second factor. */
type Outcome = { kind: 'state'; state: StateView } | { kind: '2fa' } | { kind: 'stay' };

async function askFor<T>(ask: () => Promise<T>, field: Field, secondStep = false): Promise<T> {
  try {
    return await ask();
  } catch (err) {
    const e = toUiError(err);
    throw { ...e, field, expired: secondStep && e.code === 'need_login' } satisfies Failure;
  }
}

const enter = async (field: Field): Promise<Outcome> => ({ kind: 'state', state: await askFor(api.getState, field) });

export function Login() {
  const { state, setState, toast } = useApp();
  const client = useQueryClient();
  const [step, setStep] = useState<Step>(start.loginStep);
  const [username, setUsername] = useState(start.loginAttempt?.username ?? state.lastUsername ?? '');
  const [password, setPassword] = useState(start.loginAttempt?.password ?? '');
  const [code, setCode] = useState('');
  const [showPassword, setShowPassword] = useState(false);
  const [error, setError] = useState<{ message: string; field: Field; seq: number } | null>(null);
  const [updateOpen, setUpdateOpen] = useState(false);
  const { update } = useUpdateCheck();
  // What follows an answer reaches the screen only while it shows (see data/actions.ts).
  const signIn = useMutation<Outcome, Failure, () => Promise<Outcome>>({ mutationFn: (attempt) => attempt() });
  const busy = signIn.isPending;
  const sending = useRef(false);
  const formRef = useRef<HTMLFormElement>(null);
  const usernameField = useRef<HTMLInputElement>(null);
  const passwordField = useRef<HTMLInputElement>(null);
  const codeField = useRef<HTMLInputElement>(null);

  useEffect(() => {
    let live = true;
    client.fetchQuery(reads.update).then(
      (check) => {
        if (live && promptedUpdates.shouldPrompt(check.update, overlayOpen())) setUpdateOpen(true);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [client]);

  useEffect(() => {
    (step === 'password' ? usernameField : codeField).current?.focus();
  }, [step]);

  // After a failure, once the fields are enabled again, the field at fault gets the focus.
  useEffect(() => {
    if (busy || !error) return;
    const el = { username: usernameField, password: passwordField, code: codeField }[error.field].current;
    if (el) {
      el.focus();
      el.select();
    }
  }, [busy, error]);

  const fail = (message: string, field: Field) => setError((prev) => ({ message, field, seq: (prev?.seq ?? 0) + 1 }));
  const clearErrorOf = (field: Field) => setError((prev) => (prev?.field === field ? null : prev));

  function send(attempt: () => Promise<Outcome>) {
    if (sending.current) return;
    sending.current = true;
    setError(null);
    signIn.mutate(attempt, {
      onSuccess: (outcome) => {
        if (outcome.kind === 'state') setState(outcome.state);
        if (outcome.kind === '2fa') {
          setCode('');
          setStep('2fa');
        }
      },
      onError: (failure) => {
        if (failure.expired) {
          setPassword('');
          setCode('');
          setStep('password');
          fail(failure.message, 'password');
        } else {
          fail(failure.message, failure.field);
        }
      },
      onSettled: () => {
        sending.current = false;
      },
    });
  }

  function submitPassword(typedName: string, typedPassword: string) {
    const name = typedName.trim();
    if (!name) return fail('请输入用户名或邮箱', 'username');
    if (!typedPassword) return fail('请输入密码', 'password');
    send(async () => {
      const outcome = await askFor(() => api.login(name, typedPassword), 'password');
      return outcome?.kind === 'need2fa' ? { kind: '2fa' } : enter('password');
    });
  }

  function submitCode() {
    const trimmed = code.trim();
    if (!trimmed) return fail('请输入验证码', 'code');
    send(async () => {
      const outcome = await askFor(() => api.login2fa(trimmed), 'code', true);
      return outcome?.kind === 'ok' ? enter('code') : { kind: 'stay' };
    });
  }

  function onSubmit(event: FormEvent) {
    event.preventDefault();
    if (step === 'password') submitPassword(username, password);
    else submitCode();
  }

  // A log-in filled in before the first render is sent at once.
  useEffect(() => {
    if (start.loginAttempt) formRef.current?.requestSubmit();
  }, []);

  function back() {
    setStep('password');
    setPassword('');
    setError(null);
  }

  // A failure to open it is told only while the log-in screen shows (see data/actions.ts).
  const { mutate: openPage } = useMutation({ mutationFn: (kind: 'register' | 'reset') => api.openPage(kind) });
  function openLink(kind: 'register' | 'reset') {
    openPage(kind, { onError: (err) => toast(toUiError(err).message, 'error') });
  }

  const invalid = (field: Field) => (error?.field === field ? true : undefined);
  const errorId = 'login-error';

  return (
    <div className="login">
      <div className="drag-strip" data-drag-region="">
        {update && (
          <UpdateChip
            update={update}
            onOpen={() => {
              promptedUpdates.remember(update.version);
              setUpdateOpen(true);
            }}
          />
        )}
      </div>
      <main className="login-main">
        <form ref={formRef} className="login-card" onSubmit={onSubmit} noValidate>
          <ProductMark size={52} />
          <h1 className="login-title">{step === 'password' ? '登录 Qiro 账号' : '两步验证'}</h1>
          {step === 'password' ? (
            <>
              <input
                ref={usernameField}
                className="field"
                type="text"
                name="username"
                placeholder="用户名或邮箱"
                aria-label="用户名或邮箱"
                autoComplete="username"
                autoCapitalize="none"
                autoCorrect="off"
                spellCheck={false}
                value={username}
                disabled={busy}
                aria-invalid={invalid('username')}
                aria-describedby={invalid('username') && errorId}
                onChange={(e) => {
                  setUsername(e.target.value);
                  clearErrorOf('username');
                }}
              />
              <div className="field-wrap">
                <input
                  ref={passwordField}
                  className="field field-with-button"
                  type={showPassword ? 'text' : 'password'}
                  name="password"
                  placeholder="密码"
                  aria-label="密码"
                  autoComplete="current-password"
                  value={password}
                  disabled={busy}
                  aria-invalid={invalid('password')}
                  aria-describedby={invalid('password') && errorId}
                  onChange={(e) => {
                    setPassword(e.target.value);
                    clearErrorOf('password');
                  }}
                />
                {password && !busy && (
                  <button
                    type="button"
                    className="field-button"
                    aria-label={showPassword ? '隐藏密码' : '显示密码'}
                    onClick={() => setShowPassword((v) => !v)}
                  >
                    {showPassword ? <EyeOff size={16} aria-hidden="true" /> : <Eye size={16} aria-hidden="true" />}
                  </button>
                )}
              </div>
            </>
          ) : (
            <input
              ref={codeField}
              className="field"
              type="text"
              name="code"
              inputMode="text"
              placeholder="验证码或备用码"
              aria-label="验证码或备用码"
              autoComplete="one-time-code"
              autoCapitalize="none"
              autoCorrect="off"
              spellCheck={false}
              value={code}
              disabled={busy}
              aria-invalid={invalid('code')}
              aria-describedby={invalid('code') && errorId}
              onChange={(e) => {
                setCode(e.target.value);
                clearErrorOf('code');
              }}
            />
          )}
          <ErrorText id={errorId} className="login-error" message={error?.message} keep />
          <Button type="submit" variant="solid" size="lg" full busy={busy}>
            继续
          </Button>
          <div className="login-links">
            {step === 'password' ? (
              <>
                {state.site?.registerEnabled !== false && (
                  <>
                    <span className="note">还没有账号？</span>
                    <button type="button" className="link" onClick={() => openLink('register')}>
                      注册
                      <OutsideMark size={12} />
                    </button>
                    <span className="link-sep" aria-hidden="true">
                      ·
                    </span>
                  </>
                )}
                <button type="button" className="link" onClick={() => openLink('reset')}>
                  忘记密码
                  <OutsideMark size={12} />
                </button>
              </>
            ) : (
              <button type="button" className="link" onClick={back} disabled={busy}>
                返回
              </button>
            )}
          </div>
        </form>
      </main>
      {state.site && <footer className="login-foot">{formatHost(state.site.origin)}</footer>}
      <UpdateDialog open={updateOpen} update={update} onClose={() => setUpdateOpen(false)} />
    </div>
  );
}
