// The log-in screen: user name and password, then a second-factor code when the account asks.

import { Eye, EyeOff } from 'lucide-react';
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { api } from '../api/api';
import { start } from '../api/mode';
import { toUiError, type UiError } from '../api/errors';
import type { UpdateInfo } from '../api/types';
import { formatHost } from '../lib/format';
import { Button } from '../ui/Button';
import { ProductMark } from '../ui/ProductMark';
import { useApp, useMounted } from './context';
import { UpdateChip } from './UpdateChip';
import { UpdateDialog } from './UpdateDialog';
import { overlayOpen, promptedUpdates } from './updates';

type Step = 'password' | '2fa';
type Field = 'username' | 'password' | 'code';

export function Login() {
  const { state, setState, toast } = useApp();
  const mounted = useMounted();
  const [step, setStep] = useState<Step>(start.loginStep);
  const [username, setUsername] = useState(start.loginAttempt?.username ?? state.lastUsername ?? '');
  const [password, setPassword] = useState(start.loginAttempt?.password ?? '');
  const [code, setCode] = useState('');
  const [showPassword, setShowPassword] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<{ message: string; field: Field; seq: number } | null>(null);
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [updateOpen, setUpdateOpen] = useState(false);
  const busyRef = useRef(false);
  const formRef = useRef<HTMLFormElement>(null);
  const usernameField = useRef<HTMLInputElement>(null);
  const passwordField = useRef<HTMLInputElement>(null);
  const codeField = useRef<HTMLInputElement>(null);

  useEffect(() => {
    api.checkUpdate().then(
      (found) => {
        if (!mounted.current) return;
        setUpdate(found);
        if (promptedUpdates.shouldPrompt(found, overlayOpen())) setUpdateOpen(true);
      },
      () => {},
    );
  }, [mounted]);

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

  async function enter(field: Field) {
    try {
      const next = await api.getState();
      if (mounted.current) setState(next);
    } catch (err) {
      if (mounted.current) fail(toUiError(err).message, field);
    }
  }

  async function submitPassword(typedName: string, typedPassword: string) {
    const name = typedName.trim();
    if (!name) return fail('请输入用户名或邮箱', 'username');
    if (!typedPassword) return fail('请输入密码', 'password');
    setBusy(true);
    setError(null);
    try {
      const outcome = await api.login(name, typedPassword);
      if (!mounted.current) return;
      if (outcome?.kind === 'need2fa') {
        setCode('');
        setStep('2fa');
      } else {
        await enter('password');
      }
    } catch (err) {
      if (mounted.current) fail(toUiError(err).message, 'password');
    }
  }

  async function submitCode() {
    const trimmed = code.trim();
    if (!trimmed) return fail('请输入验证码', 'code');
    setBusy(true);
    setError(null);
    try {
      const outcome = await api.login2fa(trimmed);
      if (mounted.current && outcome?.kind === 'ok') await enter('code');
    } catch (err) {
      if (!mounted.current) return;
      const e: UiError = toUiError(err);
      if (e.code === 'need_login') {
        setPassword('');
        setCode('');
        setStep('password');
        fail(e.message, 'password');
      } else {
        fail(e.message, 'code');
      }
    }
  }

  async function submit(action: () => Promise<void>) {
    if (busyRef.current) return;
    busyRef.current = true;
    try {
      await action();
    } finally {
      busyRef.current = false;
      if (mounted.current) setBusy(false);
    }
  }

  function onSubmit(event: FormEvent) {
    event.preventDefault();
    void submit(step === 'password' ? () => submitPassword(username, password) : submitCode);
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

  function openLink(kind: 'register' | 'reset') {
    api.openPage(kind).catch((err) => toast(toUiError(err).message, 'error'));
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
          <p id={errorId} className="error-text login-error selectable" role="alert">
            {error?.message ?? ''}
          </p>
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
                    </button>
                    <span className="link-sep" aria-hidden="true">
                      ·
                    </span>
                  </>
                )}
                <button type="button" className="link" onClick={() => openLink('reset')}>
                  忘记密码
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
