import { describe, expect, it } from 'vitest';
import type { PackageEntry } from '../../api/types';
import { installOffer, panelState, readyNotes, type InstallOffer, type OfferInput } from './codexPanel';
import { balanceWarning, codexFact, languageFact, statusFact } from './facts';
import { firstTool, readTool, storeTool, toolKey } from './tool';

describe('Codex panel state', () => {
  it.each([
    [false, true, 'gpt-5', 'nocodex'],
    [false, false, null, 'nocodex'],
    [true, true, 'gpt-5', 'ready'],
    [true, true, '', 'unconfigured'],
    [true, true, null, 'unconfigured'],
    [true, false, 'gpt-5', 'unconfigured'],
  ])('installed %s, managed %s, model %o: %s', (installed, managed, model, expected) => {
    expect(panelState({ installed }, { managed, model })).toBe(expected);
  });
});

describe('the "no Codex" offer', () => {
  const pkg: PackageEntry = { path: '/p/Codex-1.dmg', name: 'Codex-1.dmg', sizeBytes: 208_000_000, kind: 'dmg', source: 'bundled' };
  const remote = { version: '26.1.3', file: 'Codex-26.1.3.dmg', sizeBytes: 212_000_000 };
  const mirror = { label: '网盘', code: 'qiro' };
  const base: OfferInput = { canInstall: true, platform: 'macos', pkg: null, remote: null, mirror: null, mirrorOpened: false };

  // Buttons as "label" (solid ones starred), links as their labels.
  const summary = (o: InstallOffer) => ({
    heading: o.heading,
    line:
      o.line.kind === 'text' ? o.line.text : o.line.kind === 'package' ? `${o.line.source} ${o.line.name} · ${o.line.size}` : `${o.line.text} · ${o.line.size}`,
    buttons: o.buttons.map((b) => (b.solid ? `*${b.label}` : b.label)),
    code: o.code,
    links: o.links.map((l) => l.label + (l.after ?? '')),
  });

  const official = '前往官网下载（需国际网络）';
  const choose = '已安装？选择位置';

  it.each<[string, Partial<OfferInput>, ReturnType<typeof summary>]>([
    ['cannot install here', { canInstall: false, pkg, remote, mirror }, {
      heading: '未找到 Codex', line: '请先安装官方 Codex 桌面版', buttons: ['*重新检查', choose], code: null, links: [official],
    }],
    ['a local package wins over everything', { pkg, remote, mirror }, {
      heading: '尚未安装 Codex', line: '已内置安装包 Codex-1.dmg · 198 MB', buttons: ['*安装 Codex', '选择其他安装包'], code: null,
      links: [choose, official],
    }],
    ['a downloaded package', { pkg: { ...pkg, source: 'downloaded' } }, {
      heading: '尚未安装 Codex', line: '安装包已下载 Codex-1.dmg · 198 MB', buttons: ['*安装 Codex', '选择其他安装包'], code: null,
      links: [choose, official],
    }],
    ['a picked package', { pkg: { ...pkg, source: 'picked' } }, {
      heading: '尚未安装 Codex', line: '已找到安装包 Codex-1.dmg · 198 MB', buttons: ['*安装 Codex', '选择其他安装包'], code: null,
      links: [choose, official],
    }],
    ['online package and mirror', { remote, mirror }, {
      heading: '尚未安装 Codex', line: '自动下载、验证并安装 · 202 MB', buttons: ['*下载并安装', '选择安装包'], code: null,
      links: ['网盘下载', choose, official],
    }],
    ['online package on Windows: the one button', { remote, mirror, platform: 'windows' }, {
      heading: '尚未安装 Codex', line: '自动下载、验证并安装 · 202 MB', buttons: ['*下载并安装'], code: null,
      links: ['网盘下载', choose, official],
    }],
    ['online package alone', { remote }, {
      heading: '尚未安装 Codex', line: '自动下载、验证并安装 · 202 MB', buttons: ['*下载并安装', '选择安装包'], code: null,
      links: [choose, official],
    }],
    ['only a mirror, not yet opened', { mirror }, {
      heading: '尚未安装 Codex', line: '请先从网盘下载安装包', buttons: ['*下载安装包', '选择安装包'], code: 'qiro',
      links: [choose, official],
    }],
    ['only a mirror, opened', { mirror, mirrorOpened: true }, {
      heading: '尚未安装 Codex', line: '下载完成后，点击“选择安装包”', buttons: ['下载安装包', '*选择安装包'], code: 'qiro',
      links: [choose, official],
    }],
    ['a mirror without code', { mirror: { label: '网盘', code: null } }, {
      heading: '尚未安装 Codex', line: '请先从网盘下载安装包', buttons: ['*下载安装包', '选择安装包'], code: null,
      links: [choose, official],
    }],
    ['nothing at all', {}, {
      heading: '尚未安装 Codex', line: '选择 Codex 安装包后自动安装', buttons: ['*选择安装包', choose], code: null, links: [official],
    }],
  ])('%s', (_name, over, expected) => {
    expect(summary(installOffer({ ...base, ...over }))).toEqual(expected);
  });

  it('buttons carry the package or the online package they install', () => {
    expect(installOffer({ ...base, pkg }).buttons[0].action).toEqual({ kind: 'installLocal', pkg });
    expect(installOffer({ ...base, remote }).buttons[0].action).toEqual({ kind: 'installRemote', remote });
  });

  // A file name from the package folder or the file panel: its bidirectional formatting characters
  // would make "ChatGPT\u202Egmd.zip" read "ChatGPTpiz.dmg". Shown without them; installed by its path.
  it.each([
    ['a right-to-left override', 'ChatGPT\u202Egmd.zip', 'ChatGPTgmd.zip'],
    ['isolates and marks', '\u2067Codex\u2069-\u200E26\u200F.\u061Cdmg', 'Codex-26.dmg'],
    ['embeddings and a pop', '\u202ACodex\u202B.\u202D\u202Czip', 'Codex.zip'],
    ['a left-to-right isolate', 'Codex\u2066\u2068.zip', 'Codex.zip'],
  ])('a package name with %s shows without it', (_what, name, shown) => {
    const held = { ...pkg, name, path: `/p/${name}` };
    const offer = installOffer({ ...base, pkg: held });
    expect(offer.line).toMatchObject({ kind: 'package', name: shown });
    expect(offer.buttons[0].action).toEqual({ kind: 'installLocal', pkg: held });
  });
});

describe('ready notes', () => {
  const quiet = { otherAccount: false, viaBridge: false, bridgeRunning: false, modelUnsupported: false };
  it.each([
    [{ running: false, needsRestart: false }, quiet, []],
    [{ running: true, needsRestart: true }, quiet, ['配置已更新，重启 Codex 后生效']],
    // A restart is needed only while Codex runs.
    [{ running: false, needsRestart: true }, quiet, []],
    [{ running: false, needsRestart: false }, { ...quiet, otherAccount: true }, ['当前配置使用的是其他账号的密钥，重新一键配置后改用本账号']],
    [{ running: false, needsRestart: false }, { ...quiet, viaBridge: true, bridgeRunning: true }, ['本机转换运行中，使用 Codex 时请保持 Qiro 运行']],
    [{ running: false, needsRestart: false }, { ...quiet, viaBridge: true }, ['!本机转换未运行，请重新打开 Qiro']],
    [{ running: false, needsRestart: false }, { ...quiet, bridgeRunning: true }, []],
    [{ running: false, needsRestart: false }, { ...quiet, modelUnsupported: true }, ['!当前模型需通过本机转换使用，请重新一键配置']],
  ])('%o %o', (codex, config, expected) => {
    expect(readyNotes(codex, config).map((n) => (n.alert ? `!${n.text}` : n.text))).toEqual(expected);
  });
});

describe('facts', () => {
  const page = {
    overallStatus: 'degraded',
    overallLabel: '部分降级',
    groups: [{ models: [{ id: 'gpt-5', status: 'operational', label: '正常', latencyMs: 820 }] }],
  };
  it.each([
    ['the configured model', { managed: true, model: 'gpt-5' }, page, { label: '模型状态', tone: 'ok', text: '正常', latencyMs: 820 }],
    ['a model the page does not list', { managed: true, model: 'o3' }, page, { label: '服务状态', tone: 'amber', text: '部分降级', latencyMs: null }],
    ['an unmanaged configuration', { managed: false, model: 'gpt-5' }, page, { label: '服务状态', tone: 'amber', text: '部分降级', latencyMs: null }],
    ['no status data', { managed: true, model: 'gpt-5' }, null, null],
    ['a malformed answer', { managed: true, model: 'gpt-5' }, { checkedAt: 1 }, null],
  ])('status: %s', (_name, config, status, expected) => expect(statusFact(config, status)).toEqual(expected));

  it('balance, Codex and language texts', () => {
    expect([0, -1, 0.01, null].map((balance) => balanceWarning({ balance }))).toEqual([true, true, false, false]);
    expect(balanceWarning(null)).toBe(false);
    expect(codexFact({ installed: true, version: '26.1.2', running: true })).toBe('26.1.2 · 运行中');
    expect(codexFact({ installed: true, version: null, running: false })).toBe('已安装');
    expect(codexFact({ installed: false, version: '1', running: true })).toBe('未安装');
    expect(languageFact({ managed: true, chinese: true })).toBe('简体中文');
    expect(languageFact({ managed: true, chinese: false })).toBe('默认');
    expect(languageFact({ managed: false, chinese: true })).toBe('未配置');
  });
});

describe('tool switch', () => {
  const none = { page: 'none', tool: 'none' };
  it.each([
    [null, none, 'codex'],
    ['claude', none, 'claude'],
    ['codex', none, 'codex'],
    ['other', none, 'codex'],
    ['codex', { page: 'claude', tool: 'none' }, 'claude'],
    ['codex', { page: 'none', tool: 'claude' }, 'claude'],
  ])('stored %o, preview %o: %s', (stored, preview, expected) => expect(firstTool(stored, preview)).toBe(expected));

  it('sandbox runs keep their own key; storage failures are ignored', () => {
    const saved = new Map<string, string>();
    const storage = { getItem: (k: string) => saved.get(k) ?? null, setItem: (k: string, v: string) => void saved.set(k, v) };
    storeTool(true, 'claude', storage);
    expect([...saved]).toEqual([['qiro.workbench.tool.sandbox', 'claude']]);
    expect(readTool(false, storage)).toBeNull();
    expect(readTool(true, storage)).toBe('claude');
    expect(toolKey(false)).toBe('qiro.workbench.tool');
    const broken = {
      getItem: () => { throw new Error('denied'); },
      setItem: () => { throw new Error('full'); },
    };
    expect(readTool(false, broken)).toBeNull();
    expect(() => storeTool(false, 'codex', broken)).not.toThrow();
  });
});
