import { VendorIcon } from './VendorIcon';

export interface VendorTabProps {
  name: string;
  selected: boolean;
  onSelect: () => void;
  /** The vendor's icon before the label; a tab of all vendors has none. */
  icon?: boolean;
  iconSize?: number;
  disabled?: boolean;
  /** The number of models, shown after the name. */
  count?: number;
}

/** A tab of a model vendor list. */
export function VendorTab({ name, selected, onSelect, icon = true, iconSize = 14, disabled, count }: VendorTabProps) {
  return (
    <button type="button" role="tab" className="vendor-tab" aria-selected={selected} disabled={disabled} onClick={onSelect}>
      {icon && <VendorIcon name={name} size={iconSize} />}
      {count === undefined ? (
        name
      ) : (
        <>
          <span>{name}</span>
          <span className="vendor-tab-count">{count}</span>
        </>
      )}
    </button>
  );
}
