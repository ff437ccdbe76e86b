/** The launcher's mark: a rounded tile with a stylised Q. */
export function ProductMark({ size = 48 }: { size?: number }) {
  return (
    <svg className="product-mark" width={size} height={size} viewBox="0 0 48 48" aria-hidden="true">
      <rect width="48" height="48" rx="12" fill="var(--solid)" />
      <circle cx="23" cy="23" r="11" fill="none" stroke="var(--solid-text)" strokeWidth="4" />
      <path d="M28 28l9 9" stroke="var(--solid-text)" strokeWidth="4" strokeLinecap="round" />
    </svg>
  );
}
