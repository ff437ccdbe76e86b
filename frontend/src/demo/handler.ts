// What the demo back end's command handlers share: the back end's error form (a message and a
// code) and the one refusal every command that needs the login gives without it.

import type { StateView } from '../api/types';

export class DemoError {
  constructor(
    readonly message: string,
    readonly code: string,
  ) {}
}

/** Commands that need the login refuse without it, all in the same words. */
export function requireLogin(state: Pick<StateView, 'loggedIn'>): void {
  if (!state.loggedIn) throw new DemoError('请先登录。', 'need_login');
}
