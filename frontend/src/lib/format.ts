// Number, time and money formats shared by every screen.

/** A number as two digits at least, as dates and times show theirs. */
export const pad2 = (n: number) => String(n).padStart(2, '0');

/** Drops trailing zeros of a fixed-point text, and the point when nothing is left after it. */
function trimZeros(text: string): string {
  if (!text.includes('.')) return text;
  return text.replace(/0+$/, '').replace(/\.$/, '');
}

export function formatBytes(bytes: number): string {
  const gb = bytes / 1024 ** 3;
  if (gb >= 1) return `${gb.toFixed(1)} GB`;
  const mb = bytes / 1024 ** 2;
  if (mb >= 1) return `${Math.round(mb)} MB`;
  return `${Math.max(1, Math.round(bytes / 1024))} KB`;
}

export function formatLatency(ms: number): string {
  if (ms < 1000) return `${Math.round(ms)} ms`;
  return `${(ms / 1000).toFixed(1)} 秒`;
}

export function formatPrice(value: number, symbol: string): string {
  if (!Number.isFinite(value)) return '—';
  if (value > 0 && value < 0.0001) return `<${symbol}0.0001`;
  // Four decimals, of which at most two trailing zeros go: prices keep at least cents.
  let text = value.toFixed(4);
  for (let i = 0; i < 2 && text.endsWith('0'); i++) text = text.slice(0, -1);
  return `${symbol}${text}`;
}

export function formatMoney(value: number, symbol: string): string {
  return `${symbol}${trimZeros(value.toFixed(2))}`;
}

export function formatDiscount(factor: number): string {
  return `${trimZeros((factor * 10).toFixed(2))} 折`;
}

function validSeconds(secs: unknown): secs is number {
  return typeof secs === 'number' && Number.isFinite(secs) && secs !== 0;
}

const ymd = (d: Date) => `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
const hm = (d: Date) => `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;

export function formatWhen(secs: number | null | undefined, now: Date = new Date()): string {
  if (!validSeconds(secs)) return '—';
  const d = new Date(secs * 1000);
  if (Number.isNaN(d.getTime())) return '—';
  if (ymd(d) === ymd(now)) return `今天 ${hm(d)}`;
  if (d.getFullYear() === now.getFullYear()) return `${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ${hm(d)}`;
  return `${ymd(d)} ${hm(d)}`;
}

export function formatFullTime(secs: number | null | undefined): string {
  if (!validSeconds(secs)) return '—';
  const d = new Date(secs * 1000);
  if (Number.isNaN(d.getTime())) return '—';
  return `${ymd(d)} ${hm(d)}:${pad2(d.getSeconds())}`;
}

export function formatShortDate(text: string): string {
  // A bare date is a calendar day, not a UTC instant: read it without time-zone shifts.
  const m = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(text.trim());
  if (m) {
    const month = Number(m[2]);
    const day = Number(m[3]);
    if (month < 1 || month > 12 || day < 1 || day > 31) return '';
    return `${pad2(month)}-${pad2(day)}`;
  }
  const d = new Date(text);
  if (!text.trim() || Number.isNaN(d.getTime())) return '';
  return `${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

export function formatClock(ms: number): string {
  return hm(new Date(ms));
}

export function formatCount(value: number): string {
  if (value >= 10000) return `${trimZeros((value / 10000).toFixed(1))} 万`;
  return String(value);
}

export function formatDuration(secs: number): string {
  const s = Math.max(0, Math.round(secs));
  if (s < 60) return `${s} 秒`;
  const minutes = Math.floor(s / 60);
  const rest = s % 60;
  return rest ? `${minutes} 分 ${rest} 秒` : `${minutes} 分`;
}

export function formatSeconds(ms: number): string {
  return `${trimZeros((ms / 1000).toFixed(1))} 秒`;
}

function parseUrl(text: string): URL | null {
  try {
    const url = new URL(text);
    return url.host ? url : null;
  } catch {
    return null;
  }
}

const SCHEME = /^https?:\/\//i;

export function formatHost(text: string): string {
  const url = parseUrl(text);
  if (url) return url.host;
  const rest = text.replace(SCHEME, '');
  const slash = rest.indexOf('/');
  return slash >= 0 ? rest.slice(0, slash) : rest;
}

/**
 * A site link as host and path. One that is no address (the URL parser refuses a host holding a
 * bidirectional formatting character) is shown as its text, without those characters; the link
 * itself is opened from the back end's copy.
 */
export function formatSiteLink(text: string): string {
  const url = parseUrl(text);
  if (url) return `${url.host}${url.pathname}`.replace(/\/$/, '');
  return shownName(text).replace(SCHEME, '').replace(/\/$/, '');
}

// The bidirectional formatting characters: U+061C, U+200E, U+200F, U+202A to U+202E and U+2066 to
// U+2069. Invisible themselves, they reorder how the text around them reads.
const BIDI_CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

/**
 * A name the site knows something by (a user, group, model or key name), or a file's name or path
 * from the machine, as a page shows it: without bidirectional formatting characters. The name
 * itself, unchanged, is what goes back to the site or the back end.
 */
export const shownName = (name: string): string => name.replace(BIDI_CONTROLS, '');

/** The time now in whole seconds, as the back end gives and takes times. */
export const nowSecs = (): number => Math.floor(Date.now() / 1000);

export function todayStart(now: Date = new Date()): number {
  const d = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  return Math.floor(d.getTime() / 1000);
}

export const EFFORTS = [
  { value: 'low', label: '低' },
  { value: 'medium', label: '中' },
  { value: 'high', label: '高' },
  { value: 'xhigh', label: '极高' },
] as const;

export function effortLabel(value: string): string {
  return EFFORTS.find((e) => e.value === value)?.label ?? '';
}

export type Tone = 'ok' | 'amber' | 'red' | 'idle';

export function statusTone(status: string): Tone {
  switch (status) {
    case 'operational':
      return 'ok';
    case 'degraded':
      return 'amber';
    case 'timeout':
    case 'outage':
      return 'red';
    default:
      return 'idle';
  }
}
