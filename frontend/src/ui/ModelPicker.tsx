import { currentVendor, modelForVendor, vendorsOf, type PickerModel } from '../lib/models';
import { shownName } from '../lib/format';
import { Select } from './Select';
import { VendorTab } from './VendorTab';

export interface ModelPickerProps {
  models: PickerModel[];
  value: string | null;
  onChange: (id: string) => void;
  disabled?: boolean;
  label?: string;
  /** The model list's open state, when the caller controls it. */
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
}

/** Vendor tabs (when there is more than one vendor) above a list of that vendor's models. */
export function ModelPicker({ models, value, onChange, disabled, label = '模型', open, onOpenChange }: ModelPickerProps) {
  const vendors = vendorsOf(models);
  const vendor = currentVendor(models, value);
  const own = models.filter((m) => m.vendor === vendor);

  function chooseVendor(next: string) {
    const id = modelForVendor(models, next);
    if (id) onChange(id);
  }

  return (
    <div className="model-picker">
      {vendors.length > 1 && (
        <div className="vendor-tabs" role="tablist" aria-label="模型厂商">
          {vendors.map((v) => (
            <VendorTab key={v} name={v} selected={v === vendor} disabled={disabled} onSelect={() => chooseVendor(v)} />
          ))}
        </div>
      )}
      <Select
        label={label}
        mono
        disabled={disabled}
        open={open}
        onOpenChange={onOpenChange}
        value={own.some((m) => m.id === value) ? value : null}
        onChange={onChange}
        options={own.map((m) => ({
          value: m.id,
          label: shownName(m.id),
          hint: m.hint ?? undefined,
          tag: m.recommended ? '推荐' : undefined,
        }))}
      />
    </div>
  );
}
