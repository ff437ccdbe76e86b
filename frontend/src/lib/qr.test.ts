import jsQR from 'jsqr';
import { describe, expect, it } from 'vitest';
import { qrGrid, qrPath, type QrGrid } from './qr';

/** The grid as black-on-white pixels with a quiet zone, as a scanner would see it. */
function pixels(grid: QrGrid, scale = 4, quiet = 4) {
  const side = (grid.size + 2 * quiet) * scale;
  const data = new Uint8ClampedArray(side * side * 4).fill(255);
  for (let y = 0; y < side; y++) {
    for (let x = 0; x < side; x++) {
      const mx = Math.floor(x / scale) - quiet;
      const my = Math.floor(y / scale) - quiet;
      if (mx < 0 || my < 0 || mx >= grid.size || my >= grid.size || !grid.dark[my * grid.size + mx]) continue;
      data.fill(0, (y * side + x) * 4, (y * side + x) * 4 + 3);
    }
  }
  return { data, side };
}

describe('QR grid', () => {
  /** A link of exactly n characters. */
  const link = (n: number) => 'https://a.cn/'.padEnd(n, 'Ab1');

  it.each([
    // Level M byte capacities: 14 bytes in version 1, 26 in 2, 42 in 3, 84 in 5. One byte more
    // takes the next version (a level L code would still fit 17 bytes in version 1).
    [14, 21],
    [15, 25],
    [26, 25],
    [27, 29],
    [42, 29],
    [84, 37],
    [85, 41],
  ])('a %s-character link decodes back from the smallest level M symbol, %s modules a side', (n, size) => {
    const text = link(n);
    const grid = qrGrid(text)!;
    expect(grid.size).toBe(size);
    const { data, side } = pixels(grid);
    expect(jsQR(data, side, side)?.data).toBe(text);
  });

  it('encodes each character as one byte, its low eight bits', () => {
    // "ā" (U+0101) becomes byte 0x01, not its two UTF-8 bytes: 14 characters still fit version 1.
    expect(qrGrid('https://a.b/xā')!.size).toBe(21);
    const grid = qrGrid('https://a.b/\u00e9')!;
    const { data, side } = pixels(grid);
    expect(Array.from(jsQR(data, side, side)!.binaryData)).toEqual([...Array.from('https://a.b/', (c) => c.charCodeAt(0)), 0xe9]);
  });

  it('draws nothing for text too long for any version, or for none', () => {
    expect(qrGrid('x'.repeat(2400))).toBeNull();
    expect(qrGrid('')).toBeNull();
  });

  it('offsets every module by the quiet zone', () => {
    const grid: QrGrid = { size: 2, dark: [true, false, false, true] };
    expect(qrPath(grid, 4)).toBe('M4 4h1v1h-1zM5 5h1v1h-1z');
  });
});
