import type { ReactNode } from 'react';
import { VendorIcon } from './VendorIcon';

export interface VendorTabProps {
  name: string;
  selected: boolean;
  onSelect: () => void;
  /** The vendor's icon before the label; a tab of all vendors has none. */
  icon?: boolean;
  iconSize?: number;
  disabled?: boolean;
  /** The label, when it is more than the name. */
  children?: ReactNode;
}

/** A tab of a model vendor list. */
export function VendorTab({ name, selected, onSelect, icon = true, iconSize = 14, disabled, children }: VendorTabProps) {
  return (
    <button type="button" role="tab" className="vendor-tab" aria-selected={selected} disabled={disabled} onClick={onSelect}>
      {icon && <VendorIcon name={name} size={iconSize} />}
      {children ?? name}
    </button>
  );
}
