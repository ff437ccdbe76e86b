import { useMemo } from 'react';
import { qrGrid, qrPath } from '../lib/qr';

/** Modules of white margin on every side, as scanners expect. */
export const QR_QUIET_ZONE = 4;

/** A QR code of the text as a square of crisp modules; nothing when the text does not fit. */
export function QrCode({ text, label, size = 132 }: { text: string; label: string; size?: number }) {
  const grid = useMemo(() => qrGrid(text), [text]);
  if (!grid) return null;
  const side = grid.size + 2 * QR_QUIET_ZONE;
  return (
    <svg
      className="qr-code"
      role="img"
      aria-label={label}
      width={size}
      height={size}
      viewBox={`0 0 ${side} ${side}`}
      shapeRendering="crispEdges"
      data-modules={side}
    >
      <rect width={side} height={side} fill="#fff" />
      <path d={qrPath(grid, QR_QUIET_ZONE)} fill="#000" />
    </svg>
  );
}
