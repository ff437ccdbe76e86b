import * as RSelect from '@radix-ui/react-select';
import { Check, ChevronDown } from 'lucide-react';
import type { ReactNode } from 'react';
import { cls } from './cls';

export interface SelectOption {
  value: string;
  label: ReactNode;
  hint?: string;
  tag?: string;
}

export interface SelectProps {
  options: SelectOption[];
  value: string | null;
  onChange: (value: string) => void;
  placeholder?: string;
  label?: string;
  disabled?: boolean;
  mono?: boolean;
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
}

/** A button showing the chosen option, and a list below it with hints, tags and a check mark. */
export function Select({ options, value, onChange, placeholder = '请选择', label, disabled, mono, open, onOpenChange }: SelectProps) {
  const chosen = options.find((o) => o.value === value);
  return (
    <RSelect.Root value={value ?? undefined} onValueChange={onChange} disabled={disabled} open={open} onOpenChange={onOpenChange}>
      <RSelect.Trigger className={cls('select-trigger', mono && 'mono')} aria-label={label}>
        <span className="select-value">
          <RSelect.Value placeholder={placeholder}>{chosen?.label}</RSelect.Value>
        </span>
        {chosen?.tag && <span className="tag">{chosen.tag}</span>}
        <RSelect.Icon>
          <ChevronDown size={14} aria-hidden="true" />
        </RSelect.Icon>
      </RSelect.Trigger>
      <RSelect.Portal>
        <RSelect.Content className="select-content" position="popper" side="bottom" align="start" sideOffset={6}>
          <RSelect.Viewport>
            {options.map((o) => (
              <RSelect.Item key={o.value} value={o.value} className={cls('select-item', mono && 'mono')}>
                <span className="select-check">
                  <RSelect.ItemIndicator>
                    <Check size={14} aria-hidden="true" />
                  </RSelect.ItemIndicator>
                </span>
                <RSelect.ItemText>{o.label}</RSelect.ItemText>
                {o.tag && <span className="tag">{o.tag}</span>}
                {o.hint && <span className="select-item-hint">{o.hint}</span>}
              </RSelect.Item>
            ))}
          </RSelect.Viewport>
        </RSelect.Content>
      </RSelect.Portal>
    </RSelect.Root>
  );
}
