// The home page until its tool switch arrives: the Claude Code panel alone.

import { ClaudePanel } from './ClaudePanel';

export function ClaudeHome() {
  return (
    <section className="page" aria-labelledby="page-title">
      <h1 className="page-title" id="page-title">
        工作台
      </h1>
      <ClaudePanel />
    </section>
  );
}
