import { CircleArrowUp } from 'lucide-react';
import type { UpdateInfo } from '../api/types';

export function UpdateChip({ update, onOpen }: { update: UpdateInfo; onOpen: () => void }) {
  return (
    <button type="button" className="chip chip-update" title={`Qiro ${update.version}`} onClick={onOpen}>
      <CircleArrowUp size={14} aria-hidden="true" />
      有新版本
    </button>
  );
}
