// The group and model choice of a setup dialog: the account's groups read as the dialog's content
// opens, then the models of the chosen group. Every choice of a group reads its models afresh, and
// only that read's answer counts.

import { useQuery } from '@tanstack/react-query';
import { useId, useState } from 'react';
import { toUiError } from '../api/errors';
import { reads } from '../data/reads';
import type { PickerModel } from '../lib/models';
import type { GroupModelChoice } from '../ui/SetupForm';
import { firstModel, pickGroup } from './setup';

export interface Remembered {
  group: string | null;
  model: string | null;
}

/** An error to show: none while the read runs again. */
const shownError = (read: { error: unknown; isFetching: boolean }) =>
  read.error && !read.isFetching ? toUiError(read.error).message : null;

/**
 * `listModels` and `remembered` are taken as they are when the content opens (it is made anew on
 * every opening).
 */
export function useGroupModels<M extends PickerModel>(
  listModels: (group: string) => Promise<M[]>,
  remembered: Remembered,
): GroupModelChoice<M> {
  const [first] = useState(() => ({ listModels, remembered }));
  // The user's own choices; until then the remembered ones (or the first listed) hold.
  const [chosenGroup, setChosenGroup] = useState<{ name: string | null; reading: number } | null>(null);
  const [chosenModel, setChosenModel] = useState<{ group: string; id: string } | null>(null);

  // Read afresh by each content (the reads are its own), and kept by the cache no longer than it.
  const content = useId();
  const groupsRead = useQuery(reads.groups(`setup ${content}`));
  const groups = groupsRead.data ?? null;
  const group = groups ? pickGroup(groups, chosenGroup?.name ?? null, first.remembered.group) : null;

  const reading = chosenGroup?.reading ?? 0;
  const modelsRead = useQuery({
    queryKey: ['setup-models', content, group, reading],
    queryFn: () => first.listModels(group!),
    enabled: group !== null,
    gcTime: 0,
  });
  const models = modelsRead.isError ? null : (modelsRead.data ?? null);
  const kept = chosenModel && chosenModel.group === group && models?.some((m) => m.id === chosenModel.id);
  const model = kept ? chosenModel.id : models ? firstModel(models, first.remembered.model) : null;

  return {
    groups,
    groupsError: shownError(groupsRead),
    group,
    chooseGroup: (g) => {
      setChosenGroup({ name: g, reading: reading + 1 });
      // The previous group's model is no choice for this one.
      setChosenModel(null);
    },
    retryGroups: () => void groupsRead.refetch(),
    models,
    modelsError: shownError(modelsRead),
    model,
    setModel: (id) => group !== null && setChosenModel({ group, id }),
    retryModels: () => void modelsRead.refetch(),
  };
}
