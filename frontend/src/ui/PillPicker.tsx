import { useRef, type KeyboardEvent, type ReactNode } from 'react';
import { cls } from './cls';

/** Left and Right move through a radio group, wrapping. */
export function pillAfterKey(index: number, key: string, count: number): number | null {
  if (count === 0) return null;
  if (key === 'ArrowRight') return (index + 1) % count;
  if (key === 'ArrowLeft') return (index - 1 + count) % count;
  return null;
}

export interface PillOption<T extends string | number> {
  value: T;
  label: string;
  note?: string | null;
}

export interface PillPickerProps<T extends string | number> {
  label: string;
  options: PillOption<T>[];
  /** The chosen value, or null when none shows as chosen. */
  value: T | null;
  onChange: (value: T) => void;
  disabled?: boolean;
  /** Extra content inside the group (the amount field); arrow keys there stay in the field. */
  children?: ReactNode;
}

/** A radio group of pills: Left and Right move and wrap; only the chosen pill is in the tab order. */
export function PillPicker<T extends string | number>({ label, options, value, onChange, disabled, children }: PillPickerProps<T>) {
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
  const at = options.findIndex((o) => o.value === value);
  const tabbable = at >= 0 ? at : 0;

  function onKeyDown(event: KeyboardEvent) {
    const target = event.target as HTMLElement;
    if (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA') return;
    const next = pillAfterKey(at >= 0 ? at : 0, event.key, options.length);
    if (next === null) return;
    event.preventDefault();
    onChange(options[next].value);
    buttons.current[next]?.focus();
  }

  return (
    <div className="pills" role="radiogroup" aria-label={label} onKeyDown={onKeyDown}>
      {options.map((o, i) => (
        <button
          key={String(o.value)}
          ref={(el) => {
            buttons.current[i] = el;
          }}
          type="button"
          role="radio"
          className={cls('pill', i === at && 'is-chosen')}
          aria-checked={i === at}
          tabIndex={i === tabbable ? 0 : -1}
          disabled={disabled}
          onClick={() => onChange(o.value)}
        >
          <span className="pill-label">{o.label}</span>
          {o.note && <span className="pill-note">{o.note}</span>}
        </button>
      ))}
      {children}
    </div>
  );
}
