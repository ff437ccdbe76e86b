// The facts card of the workbench: balance, key, service or model status, Codex and language.

import type { AccountView, CodexView, ConfigView } from '../../api/types';
import { statusTone, type Tone } from '../../lib/format';

export interface StatusModelLike {
  id: string;
  status: string;
  label: string;
  latencyMs?: number | null;
}

export interface StatusPageLike {
  overallStatus: string;
  overallLabel: string;
  groups?: { models?: StatusModelLike[] }[];
}

export interface StatusFact {
  label: '模型状态' | '服务状态';
  tone: Tone;
  text: string;
  latencyMs: number | null;
}

function isStatusPage(v: unknown): v is StatusPageLike {
  if (!v || typeof v !== 'object') return false;
  const o = v as Record<string, unknown>;
  return typeof o.overallStatus === 'string' && typeof o.overallLabel === 'string';
}

/**
 * The configured model's status when the configuration is managed and the status page lists
 * that model, else the overall status; null without status data.
 */
export function statusFact(config: Pick<ConfigView, 'managed' | 'model'>, status: unknown): StatusFact | null {
  if (!isStatusPage(status)) return null;
  if (config.managed && config.model) {
    for (const group of Array.isArray(status.groups) ? status.groups : []) {
      const model = (Array.isArray(group?.models) ? group.models : []).find((m) => m && m.id === config.model);
      if (model) {
        return {
          label: '模型状态',
          tone: statusTone(String(model.status)),
          text: String(model.label ?? ''),
          latencyMs: typeof model.latencyMs === 'number' ? model.latencyMs : null,
        };
      }
    }
  }
  return { label: '服务状态', tone: statusTone(status.overallStatus), text: status.overallLabel, latencyMs: null };
}

export function balanceWarning(account: Pick<AccountView, 'balance'> | null): boolean {
  return !!account && account.balance !== null && account.balance <= 0;
}

export function codexFact(codex: Pick<CodexView, 'installed' | 'version' | 'running'>): string {
  if (!codex.installed) return '未安装';
  return (codex.version ? `${codex.version} · ` : '') + (codex.running ? '运行中' : '已安装');
}

export function languageFact(config: Pick<ConfigView, 'managed' | 'chinese'>): string {
  if (!config.managed) return '未配置';
  return config.chinese ? '简体中文' : '默认';
}
