// The home page "工作台": the switch between Codex and Claude Code, the panel of the chosen tool
// and the newest announcement at the foot.

import { ChevronRight } from 'lucide-react';
import { useState } from 'react';
import { previewParams } from '../../api/mode';
import { formatShortDate } from '../../lib/format';
import { Segmented } from '../../ui/Segmented';
import { useApp } from '../../app/context';
import { useFrame } from '../../app/frame';
import { reads, useFrameRead } from '../../data/reads';
import { ClaudePanel } from './ClaudePanel';
import { CodexPanel } from './CodexPanel';
import { firstTool, readTool, storeTool, type Tool } from './tool';
import './workbench.css';

const TOOLS = [
  { value: 'codex', label: 'Codex' },
  { value: 'claude', label: 'Claude Code' },
];

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function HomePage() {
  const { state } = useApp();
  const [tool, setTool] = useState<Tool>(() => firstTool(readTool(state.sandbox, storage()), previewParams));

  function choose(next: string) {
    const t: Tool = next === 'claude' ? 'claude' : 'codex';
    setTool(t);
    storeTool(state.sandbox, t, storage());
  }

  return (
    <section className="page workbench" aria-labelledby="page-title">
      <div className="workbench-head">
        <h1 className="page-title" id="page-title">
          工作台
        </h1>
        <div className="tool-switch">
          <Segmented label="工具" options={TOOLS} value={tool} onChange={choose} />
        </div>
      </div>
      {/* Both panels stay mounted; the other tool's is only hidden. */}
      <div className="tool-panel" hidden={tool !== 'codex'}>
        <CodexPanel />
      </div>
      <div className="tool-panel" hidden={tool !== 'claude'}>
        <ClaudePanel />
      </div>
      <NewsLine />
    </section>
  );
}

function NewsLine() {
  const frame = useFrame();
  const first = useFrameRead(reads.announcements).data?.[0];
  if (!first) return null;
  const firstLine = first.content.split('\n')[0];
  return (
    <button type="button" className="news-line" onClick={() => frame.go('announcements')}>
      <span className="news-date">{formatShortDate(first.date)}</span>
      <span className="news-text">{firstLine}</span>
      <ChevronRight size={14} aria-hidden="true" />
    </button>
  );
}
