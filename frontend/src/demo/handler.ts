// What the demo back end's command handlers share: their type, the back end's error form (a
// message and a code), the one refusal every command that needs the login gives without it and
// the console note of what a real back end would have done.

import type { ArgsOf, CommandName, ResultOf } from '../api/contract';
import type { StateView } from '../api/types';

/** The demo's commands, each typed by the contract: a wrong answer shape fails the type check. */
export type Handlers = { [N in CommandName]?: (args: ArgsOf<N>) => Promise<ResultOf<N>> };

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

export const note = (action: string) => console.info(`[假内核] ${action}`);
