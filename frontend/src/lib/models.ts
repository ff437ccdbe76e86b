// The model picker's choice of vendors and of the model a vendor tab selects.

export interface PickerModel {
  id: string;
  vendor: string;
  hint?: string | null;
  recommended?: boolean;
  preferred?: boolean;
}

/** Distinct vendors in the order of their first model. */
export function vendorsOf(models: PickerModel[]): string[] {
  return [...new Set(models.map((m) => m.vendor))];
}

/** The vendor shown: the chosen model's, else the first one. */
export function currentVendor(models: PickerModel[], chosen: string | null): string | null {
  const vendors = vendorsOf(models);
  const own = models.find((m) => m.id === chosen)?.vendor;
  return own && vendors.includes(own) ? own : (vendors[0] ?? null);
}

/** Choosing a vendor chooses its preferred model, else its first. */
export function modelForVendor(models: PickerModel[], vendor: string): string | null {
  const own = models.filter((m) => m.vendor === vendor);
  return (own.find((m) => m.preferred) ?? own[0])?.id ?? null;
}
