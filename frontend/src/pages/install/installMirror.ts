// Opening the network-disk mirror: the access code is copied at once, inside the click, then the
// mirror page opens; the answer is the toast to show.

import { api } from '../../api/api';
import type { ReleaseInfo } from '../../api/types';
import { copyText } from '../../lib/copy';

export type Mirror = NonNullable<ReleaseInfo['mirror']>;

export async function openMirror(mirror: Mirror): Promise<string> {
  const copying = mirror.code ? copyText(mirror.code) : Promise.resolve(false);
  const copied = await copying;
  await api.openPage('codexMirror');
  return copied ? `已打开${mirror.label}，提取码已复制` : `已打开${mirror.label}`;
}
