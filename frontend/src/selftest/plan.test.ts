import { describe, expect, it, vi } from 'vitest';
import type { SelfTestPlan } from '../api/types';
import { expectedChecks, expectedLogRow } from './fixture';
import { labelOf, stepsFor } from './runner';

// The steps only touch the back end while they run.
vi.mock('../api/api', () => ({ invokeRaw: vi.fn() }));
const { STEPS } = await import('./plan');

const base: SelfTestPlan = {
  username: 'smoke', password: 'smoke-pass', pauseMs: 0, updateTo: null, updateShouldFail: false,
  expectInstall: false, expectDownload: false, expectNoPackage: false, expectRestart: false, expectMirror: false,
};
const labels = (p: Partial<SelfTestPlan>) => stepsFor({ ...base, ...p }, STEPS).map((s) => labelOf(s, { ...base, ...p }));

describe('the steps a plan runs', () => {
  it('a full run: download and install, then every page, the mirror, and out', () => {
    expect(labels({ expectInstall: true, expectDownload: true, expectMirror: true })).toEqual([
      '登录页出现',
      '密码填错有提示',
      '登录成功进入工作台',
      '没装 Codex：工作台给出在线下载',
      '点“下载并安装”：下载 → 解开 → 验证是 OpenAI 原版 → 装好',
      '打开一键配置并读到分组和模型',
      '一键配置三步走完',
      '工作台显示已就绪',
      '点启动 Codex（沙盒里不会真的启动）',
      'Codex 里用 Claude 模型：一键配置选 Claude → 启用本机转换',
      '服务状态（网站监控）',
      '诊断',
      '公告',
      '模型广场：按厂商分开、最新款在上、四个价、点开看明细、搜索',
      'API 密钥：列表、新建（过期时间、额度、模型限制、IP 白名单）、编辑、查看、停用启用、删除',
      '客服支持：官方群的二维码和一键加群',
      'Claude Code：在工作台里切换过去，一键配置、已就绪、移除（写的是沙盒里的设置文件）',
      'AI 代充：分类、带主图的商品卡片、价格，点购买（沙盒里不打开浏览器）',
      '使用日志：记录、点开看明细、合计、加载更多、换时间范围',
      '钱包：余额、用量、充值信息',
      '钱包：选数量 → 网站报价 → 下单 → 到账后余额自己变（沙盒里不打开浏览器）',
      '钱包：兑换码',
      '安装与更新里有网盘下载入口',
      '切换官方登录',
      '退出登录',
    ]);
  });

  it('Codex installed and running: no install, the restart drill, no mirror', () => {
    const run = labels({ expectRestart: true });
    expect(run.filter((l) => l.startsWith('没装 Codex') || l.startsWith('点“'))).toEqual([]);
    expect(run.slice(3, 8)).toEqual([
      '打开一键配置并读到分组和模型',
      '一键配置三步走完',
      '工作台显示已就绪',
      '工作台提示重启，点“重启 Codex”（沙盒里只是演练）',
      '点启动 Codex（沙盒里不会真的启动）',
    ]);
    expect(run).not.toContain('安装与更新里有网盘下载入口');
  });

  it('a local package: installs it without downloading', () => {
    expect(labels({ expectInstall: true }).slice(3, 5)).toEqual([
      '没装 Codex：工作台找到了安装包',
      '点“安装 Codex”：解开 → 验证是 OpenAI 原版 → 装好',
    ]);
  });

  it('no package at all: the workbench offers the mirror, then the install page shows it, and the run ends', () => {
    expect(labels({ expectNoPackage: true })).toEqual([
      '登录页出现',
      '密码填错有提示',
      '登录成功进入工作台',
      '没装 Codex、手头也没有安装包：工作台给出网盘下载',
      '安装与更新里有网盘下载入口',
    ]);
  });

  it.each([
    [false, '点更新：下载 → 验签名 → 换掉程序'],
    [true, '点更新：更新包被改过，应该验不过签名、不安装'],
  ])('an update run (tampered %s) ends with the update', (tampered, last) => {
    expect(labels({ updateTo: '0.7.1', updateShouldFail: tampered, expectInstall: true, expectMirror: true })).toEqual([
      '登录页出现',
      '还没登录，登录页上就有“有新版本”',
      '密码填错有提示',
      '登录成功进入工作台',
      '发现启动器有新版本',
      last,
    ]);
  });
});

describe('the status fixture', () => {
  it('names each check by its label and, with a time, the time as the page writes it', () => {
    expect(expectedChecks({ id: 'm', checks: 'ODTXU', uptime: '' })).toEqual([
      '正常 · 300 ms',
      '响应较慢 · 2.6 秒',
      '暂时无响应',
      '暂不可用',
      '待检测',
    ]);
  });
});

describe('the request log fixture', () => {
  it('alternates the two models and counts the input tokens up, with thousands separators', () => {
    expect(expectedLogRow(0)).toEqual(['gpt-5 流式 · 226 t/s', '12,000 / 678 缓存 ↓2,048', '3 秒 首字 1.5 秒', '$2.50 / $10.00', '$0.02']);
    expect(expectedLogRow(49).slice(0, 2)).toEqual(['claude-sonnet-4-5 流式 · 226 t/s', '12,049 / 678 缓存 ↓2,048']);
  });
});
