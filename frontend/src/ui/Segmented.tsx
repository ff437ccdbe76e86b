import { useRef, type KeyboardEvent } from 'react';

export interface SegmentedOption {
  value: string;
  label: string;
}

export interface SegmentedProps {
  options: SegmentedOption[];
  value: string;
  onChange: (value: string) => void;
  label: string;
  disabled?: boolean;
}

const NEXT = new Set(['ArrowRight', 'ArrowDown']);
const PREVIOUS = new Set(['ArrowLeft', 'ArrowUp']);

/** The segment an arrow key moves to, wrapping at the ends; null for other keys. */
export function segmentAfterKey(at: number, key: string, count: number): number | null {
  const step = NEXT.has(key) ? 1 : PREVIOUS.has(key) ? -1 : 0;
  if (!step || count <= 0) return null;
  return (at + step + count) % count;
}

/** A radio group of equal segments with a sliding thumb. */
export function Segmented({ options, value, onChange, label, disabled }: SegmentedProps) {
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
  const at = Math.max(0, options.findIndex((o) => o.value === value));
  const count = Math.max(1, options.length);

  function onKeyDown(event: KeyboardEvent) {
    const next = segmentAfterKey(at, event.key, options.length);
    if (next === null) return;
    event.preventDefault();
    onChange(options[next].value);
    buttons.current[next]?.focus();
  }

  return (
    <div className="segmented" role="radiogroup" aria-label={label} onKeyDown={onKeyDown}>
      <span
        className="segmented-thumb"
        aria-hidden="true"
        style={{ width: `calc((100% - 6px) / ${count})`, transform: `translateX(${at * 100}%)` }}
      />
      {options.map((o, i) => (
        <button
          key={o.value}
          ref={(el) => {
            buttons.current[i] = el;
          }}
          type="button"
          role="radio"
          className="segment"
          aria-checked={i === at}
          tabIndex={i === at ? 0 : -1}
          disabled={disabled}
          onClick={() => onChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}
