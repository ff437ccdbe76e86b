// The module grid of a QR code, from the qrcode package: level M, the smallest version that holds
// the text, one byte segment of the low eight bits of each character (links are plain ASCII).

import { create } from 'qrcode';

export interface QrGrid {
  size: number;
  /** Row-major, size × size; true for a dark module. */
  dark: boolean[];
}

export function qrGrid(text: string): QrGrid | null {
  if (!text) return null;
  const bytes = Uint8Array.from(Array.from(text, (ch) => ch.codePointAt(0)! & 0xff));
  try {
    const { modules } = create([{ data: bytes, mode: 'byte' }], { errorCorrectionLevel: 'M' });
    return { size: modules.size, dark: Array.from(modules.data, (v) => v !== 0) };
  } catch {
    // Too long for any version: no code is drawn.
    return null;
  }
}

/** One path of unit squares, one per dark module, offset by the quiet zone. */
export function qrPath(grid: QrGrid, quiet: number): string {
  let d = '';
  for (let y = 0; y < grid.size; y++) {
    for (let x = 0; x < grid.size; x++) {
      if (grid.dark[y * grid.size + x]) d += `M${x + quiet} ${y + quiet}h1v1h-1z`;
    }
  }
  return d;
}
