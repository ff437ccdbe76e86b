import { describe, expect, it } from 'vitest';
import { groupsUnusable } from './SetupForm';

const group = { name: 'default', desc: '' };

describe('a setup form waits for a group before models', () => {
  it.each([
    ['groups still read', null, null, false],
    ['groups listed', [group], null, false],
    ['no group for the account', [], null, true],
    ['the groups failed to read', null, '连不上网站', true],
  ] as const)('%s', (_, groups, error, unusable) =>
    expect(groupsUnusable(groups === null ? null : [...groups], error)).toBe(unusable));
});
