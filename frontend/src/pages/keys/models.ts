// The model-limit picker's list: what the group offers plus limits it no longer lists.

import type { KeyEditorModel } from '../../api/types';

/** The answer, then every initially chosen id it lacks, under the vendor "其他". */
export function offeredModels(answer: KeyEditorModel[], initial: string[]): KeyEditorModel[] {
  const known = new Set(answer.map((m) => m.id));
  const missing = initial.filter((id, i) => !known.has(id) && initial.indexOf(id) === i);
  return [...answer, ...missing.map((id) => ({ id, vendor: '其他' }))];
}

/** The models of one vendor (null: all) whose id contains the search text, ignoring case. */
export function visibleModels(models: KeyEditorModel[], vendor: string | null, search: string): KeyEditorModel[] {
  const needle = search.trim().toLowerCase();
  return models.filter((m) => (vendor === null || m.vendor === vendor) && m.id.toLowerCase().includes(needle));
}
