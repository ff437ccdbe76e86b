// The workbench's tool switch: Codex or Claude Code, remembered in local storage (a separate key
// in sandbox mode, so that a sandbox run never changes the real choice).

export type Tool = 'codex' | 'claude';

export const TOOL_KEY = 'qiro.workbench.tool';

export function toolKey(sandbox: boolean): string {
  return sandbox ? `${TOOL_KEY}.sandbox` : TOOL_KEY;
}

/** The stored tool when valid, else Codex; the preview's page or tool "claude" chooses Claude Code. */
export function firstTool(stored: string | null, preview: { page: string; tool: string }): Tool {
  if (preview.page === 'claude' || preview.tool === 'claude') return 'claude';
  return stored === 'claude' || stored === 'codex' ? stored : 'codex';
}

export function readTool(sandbox: boolean, storage: Pick<Storage, 'getItem'> | null): string | null {
  try {
    return storage?.getItem(toolKey(sandbox)) ?? null;
  } catch {
    return null;
  }
}

export function storeTool(sandbox: boolean, tool: Tool, storage: Pick<Storage, 'setItem'> | null): void {
  try {
    storage?.setItem(toolKey(sandbox), tool);
  } catch {
    // A full or blocked storage only forgets the choice.
  }
}
