// The one error form the screens see.

export interface UiError {
  message: string;
  code: string | null;
}

export const FALLBACK_MESSAGE = '出错了，请再试一次';

const isText = (v: unknown): v is string => typeof v === 'string';

export function toUiError(err: unknown): UiError {
  if (isText(err) && err.trim()) return { message: err, code: null };
  if (err && typeof err === 'object') {
    const { message, code } = err as { message?: unknown; code?: unknown };
    if (isText(message) && message.trim()) return { message, code: isText(code) ? code : null };
  }
  return { message: FALLBACK_MESSAGE, code: null };
}

export function isUiError(v: unknown): v is UiError {
  return !!v && typeof v === 'object' && isText((v as UiError).message) && 'code' in (v as object);
}
