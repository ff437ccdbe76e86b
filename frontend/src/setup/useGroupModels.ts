// The group and model choice of a setup dialog: the account's groups read on mounting, then the
// models of the chosen group, of which only the answer to the latest request counts.

import { useCallback, useEffect, useState } from 'react';
import { api } from '../api/api';
import { toUiError } from '../api/errors';
import type { GroupChoice } from '../api/types';
import type { PickerModel } from '../lib/models';
import type { GroupModelChoice } from '../ui/SetupForm';
import { useMounted } from '../app/context';
import { createSequence, firstModel, pickGroup } from './setup';

export interface Remembered {
  group: string | null;
  model: string | null;
}

/**
 * `listModels` and `remembered` are taken as they are on mounting: a dialog's content is made anew
 * on every opening.
 */
export function useGroupModels<M extends PickerModel>(
  listModels: (group: string) => Promise<M[]>,
  remembered: Remembered,
): GroupModelChoice<M> {
  const mounted = useMounted();
  const [first] = useState(() => ({ listModels, remembered }));
  const [modelRequests] = useState(createSequence);
  const [groups, setGroups] = useState<GroupChoice[] | null>(null);
  const [groupsError, setGroupsError] = useState<string | null>(null);
  const [group, setGroup] = useState<string | null>(null);
  const [models, setModels] = useState<M[] | null>(null);
  const [modelsError, setModelsError] = useState<string | null>(null);
  const [model, setModel] = useState<string | null>(null);

  const chooseGroup = useCallback(
    (g: string | null) => {
      setGroup(g);
      // The previous group's model is no choice for this one.
      setModel(null);
      setModels(null);
      setModelsError(null);
      if (g === null) return;
      const n = modelRequests.next();
      first.listModels(g).then(
        (list) => {
          if (!mounted.current || !modelRequests.isLatest(n)) return;
          setModels(list);
          setModel(firstModel(list, first.remembered.model));
        },
        (err) => {
          if (mounted.current && modelRequests.isLatest(n)) setModelsError(toUiError(err).message);
        },
      );
    },
    [first, modelRequests, mounted],
  );

  // The group already chosen stays when it is still listed.
  const readGroups = useCallback(
    (chosen: string | null) => {
      api.listGroups().then(
        (list) => {
          if (!mounted.current) return;
          setGroups(list);
          const next = pickGroup(list, chosen, first.remembered.group);
          if (next !== chosen) chooseGroup(next);
        },
        (err) => mounted.current && setGroupsError(toUiError(err).message),
      );
    },
    [first, mounted, chooseGroup],
  );

  useEffect(() => readGroups(null), [readGroups]);

  return {
    groups,
    groupsError,
    group,
    chooseGroup,
    retryGroups: () => {
      setGroups(null);
      setGroupsError(null);
      readGroups(group);
    },
    models,
    modelsError,
    model,
    setModel,
    retryModels: () => {
      if (group !== null) chooseGroup(group);
    },
  };
}
