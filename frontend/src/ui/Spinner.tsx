import { cls } from './cls';

/** A faint circle with a turning quarter arc. */
export function Spinner({ size = 14, className }: { size?: number; className?: string }) {
  return <span className={cls('spinner', className)} style={{ width: size, height: size }} aria-hidden="true" />;
}
