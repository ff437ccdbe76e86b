import { describe, expect, it } from 'vitest';
import {
  applyInstallProgress, confirmationFor, currentInstallText, dialogSubtitle, dialogTitle, downloadNote,
  initialSteps, jobIdentity, markFailing, markInstalled, onlineButton, onlineText, setStep, type InstallJob,
} from './install';

const remote: InstallJob = { kind: 'remote', remote: { version: '26.2', file: 'Codex-26.2.zip', sizeBytes: 300 * 1024 ** 2 } };
const local: InstallJob = { kind: 'local', pkg: { path: '/p/Codex.zip', name: 'Codex.zip', sizeBytes: 0, kind: 'zip', source: 'picked' } };

describe('install job', () => {
  it('has an identity and the steps of its kind', () => {
    expect(jobIdentity(remote)).toBe('remote:Codex-26.2.zip');
    expect(jobIdentity(local)).toBe('/p/Codex.zip');
    expect(initialSteps(remote).map((s) => s.label)).toEqual(['下载安装包', '解压安装包', '验证官方签名', '安装']);
    expect(initialSteps(local).map((s) => s.id)).toEqual(['unpack', 'verify', 'install']);
  });

  it('takes install-progress payloads and ignores others', () => {
    let steps = initialSteps(remote);
    steps = applyInstallProgress(steps, { step: 'unpack', state: 'done', note: '版本 26.2' });
    // Payloads from outside the contract change nothing.
    steps = applyInstallProgress(steps, { step: 'download', state: 'fail', note: null } as never);
    steps = applyInstallProgress(steps, { step: 'verify', state: 'weird', note: null } as never);
    expect(steps.map((s) => [s.state, s.note])).toEqual([
      ['pending', null], ['done', '版本 26.2'], ['pending', null], ['pending', null],
    ]);
  });

  it('marks the failing step once', () => {
    // A failure before any install event fails unpacking; a finished download stays done.
    const downloaded = setStep(initialSteps(remote), 'download', 'done', '300 MB');
    const failed = markFailing(downloaded);
    expect(failed.map((s) => s.state)).toEqual(['done', 'fail', 'pending', 'pending']);
    expect(markFailing(failed)).toBe(failed);
    const doing = setStep(initialSteps(local), 'verify', 'doing');
    expect(markFailing(doing).map((s) => s.state)).toEqual(['pending', 'fail', 'pending']);
    const done = markInstalled(applyInstallProgress(initialSteps(local), { step: 'unpack', state: 'done', note: '版本 1' }));
    expect(done.map((s) => [s.state, s.note])).toEqual([['done', '版本 1'], ['done', null], ['done', null]]);
  });

  it('writes the download note without dividing by zero', () => {
    expect(downloadNote({ received: 0, total: 0 })).toBe('0% · 1 KB / 1 KB');
    expect(downloadNote({ received: 150 * 1024 ** 2, total: 300 * 1024 ** 2 })).toBe('50% · 150 MB / 300 MB');
    expect(downloadNote({ received: 400, total: 300 }).startsWith('100% ·')).toBe(true);
  });

  it('titles and subtitles', () => {
    expect(dialogTitle('running', 'download')).toBe('正在下载 Codex');
    expect(dialogTitle('running', 'install')).toBe('正在安装 Codex');
    expect(dialogTitle('failed', 'download')).toBe('下载未完成');
    expect(dialogTitle('failed', 'install')).toBe('安装未完成');
    expect(dialogTitle('done', 'install')).toBe('Codex 已安装');
    expect(dialogSubtitle(remote, null)).toEqual(['Codex 26.2', '300 MB']);
    expect(dialogSubtitle(local, '26.2')).toEqual(['Codex.zip', '版本 26.2']);
  });

  // A file name from the package folder, the file panel or the downloads: shown without its
  // bidirectional formatting characters, while the job keeps the path it installs from.
  it.each([
    ['ChatGPT\u202Egmd.zip', 'ChatGPTgmd.zip'],
    ['\u2067Codex\u2069-26\u200E.\u200F\u061Czip', 'Codex-26.zip'],
    ['\u202A\u202B\u202DCodex\u202C.dmg\u2066\u2068', 'Codex.dmg'],
  ])('names the package %j without direction controls', (name, shown) => {
    const job: InstallJob = { kind: 'local', pkg: { path: `/p/${name}`, name, sizeBytes: 1024, kind: 'zip', source: 'nearby' } };
    expect(dialogSubtitle(job, '26.2')).toEqual([shown, '1 KB', '版本 26.2']);
    expect(jobIdentity(job)).toBe(`/p/${name}`);
  });
});

describe('install page texts', () => {
  it('describes the current app and the online package', () => {
    expect(currentInstallText({ installed: false, version: null, path: null })).toBe('未安装');
    expect(currentInstallText({ installed: true, version: null, path: null })).toBe('已安装');
    expect(currentInstallText({ installed: true, version: '26.1', path: '/Applications/ChatGPT.app' })).toBe(
      '版本 26.1 · /Applications/ChatGPT.app',
    );
    expect(currentInstallText({ installed: true, version: '26.1', path: '/Users/\u202Eomed/ChatGPT\u2066.app' })).toBe(
      '版本 26.1 · /Users/omed/ChatGPT.app',
    );
    const pkg = { version: '26.2', file: 'x.zip', sizeBytes: 2 * 1024 ** 3 };
    expect(onlineText(pkg, true, false)).toBe('新版本 26.2 · 2.0 GB · 国内线路');
    expect(onlineText(pkg, false, true)).toBe('版本 26.2 · 2.0 GB · 国内线路 · 已是最新');
  });

  it('offers reinstalling only on macOS', () => {
    expect(onlineButton(false, false, 'windows')).toEqual({ label: '下载并安装', solid: true });
    expect(onlineButton(true, true, 'windows')).toEqual({ label: '更新', solid: true });
    expect(onlineButton(true, false, 'macos')).toEqual({ label: '重新安装', solid: false });
    expect(onlineButton(true, false, 'windows')).toBeNull();
  });

  it('asks before replacing an installed app', () => {
    expect(confirmationFor(remote, true, false)).toEqual({
      title: '重新安装 Codex？',
      text: '将先下载安装包并验证官方签名，验证通过后替换当前的 Codex。',
      confirmLabel: '重新安装',
    });
    expect(confirmationFor(remote, false, true)).toEqual({
      title: '更新 Codex？',
      text: '将先下载安装包并验证官方签名，验证通过后替换当前的 Codex。安装时会退出正在运行的 Codex，进行中的对话将中断。',
      confirmLabel: '更新',
    });
    expect(confirmationFor(local, true, false).title).toBe('使用此安装包更新 Codex？');
    expect(confirmationFor(local, true, false).text).toBe('将先验证安装包的官方签名，验证通过后替换当前的 Codex。');
  });
});
