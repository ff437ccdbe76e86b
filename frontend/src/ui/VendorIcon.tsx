import type { ReactNode } from 'react';
import metaMark from '../assets/meta-color.svg';
import { ONE_COLOUR, tileHue, tileLetter, vendorMark, type MarkId } from '../lib/vendor';

// Simple marks of this launcher's own drawing, on a 24-unit grid.
const DRAWINGS: Record<Exclude<MarkId, 'meta'>, ReactNode> = {
  claude: (
    <path
      fill="#d97757"
      d="M12 2l1.6 6.2L19 4.6l-3.6 5.4L22 12l-6.6 2 3.6 5.4-5.4-3.6L12 22l-1.6-6.2L5 19.4l3.6-5.4L2 12l6.6-2L5 4.6l5.4 3.6z"
    />
  ),
  openai: <path fill="none" stroke="currentColor" strokeWidth="2" strokeLinejoin="round" d="M12 3l7.8 4.5v9L12 21l-7.8-4.5v-9zM12 3v9l7.8 4.5M12 12l-7.8 4.5" />,
  gemini: <path fill="#4f8df5" d="M12 2c.6 5.4 4.6 9.4 10 10-5.4.6-9.4 4.6-10 10-.6-5.4-4.6-9.4-10-10 5.4-.6 9.4-4.6 10-10z" />,
  grok: <path fill="none" stroke="currentColor" strokeWidth="2.2" strokeLinecap="round" d="M5 19L19 5M9 5h10v10" />,
  xai: <path fill="none" stroke="currentColor" strokeWidth="2.4" strokeLinecap="round" d="M5 5l14 14M19 5L5 19" />,
  deepseek: <path fill="#4d6bfe" d="M3 13c0-5 4-8 9-8 3 0 5 1 6 3l3-1-1 4c1 4-3 8-8 8-5 0-9-2-9-6zm12-3a1 1 0 100 2 1 1 0 000-2z" />,
  zhipu: <path fill="none" stroke="#3859ff" strokeWidth="2.6" strokeLinecap="round" strokeLinejoin="round" d="M6 6h12L6 18h12" />,
  kimi: <path fill="none" stroke="currentColor" strokeWidth="2.4" strokeLinecap="round" d="M7 4v16M17 4l-8 8 8 8" />,
  moonshot: <path fill="currentColor" d="M15 3a9 9 0 100 18A10 10 0 0115 3z" />,
  minimax: <path fill="none" stroke="#e2167e" strokeWidth="2.4" strokeLinecap="round" d="M4 18V8l4 8 4-10 4 10 4-8v10" />,
  qwen: <path fill="#615ced" d="M12 2l8.7 5v10L12 22l-8.7-5V7zm0 5l-4.3 2.5v5L12 17l4.3-2.5v-5z" />,
  doubao: (
    <>
      <circle cx="12" cy="12" r="9" fill="#1e6fff" />
      <circle cx="12" cy="12" r="4" fill="#9fd4ff" />
    </>
  ),
  wenxin: <path fill="#2932e1" d="M12 3c4 5 6 8 6 11a6 6 0 01-12 0c0-3 2-6 6-11z" />,
  hunyuan: (
    <>
      <circle cx="12" cy="12" r="9" fill="#0052d9" />
      <path fill="#fff" d="M12 3a4.5 4.5 0 010 9 4.5 4.5 0 000 9 9 9 0 010-18z" />
    </>
  ),
  mistral: <path fill="#fa520f" d="M3 4h4v4h4v4h2V8h4V4h4v16h-4v-4h-4v4h-2v-4H7v4H3z" />,
};

/** The mark of a vendor or model name, or a letter tile coloured from the name. */
export function VendorIcon({ name, size = 16 }: { name: string; size?: number }) {
  const mark = vendorMark(name);
  if (mark === 'meta') {
    return <img className="vendor-icon" src={metaMark} width={size} height={size} alt="" aria-hidden="true" />;
  }
  if (mark) {
    return (
      <svg
        className="vendor-icon"
        data-mark={mark}
        data-one-colour={ONE_COLOUR.has(mark) || undefined}
        width={size}
        height={size}
        viewBox="0 0 24 24"
        aria-hidden="true"
      >
        {DRAWINGS[mark]}
      </svg>
    );
  }
  return (
    <span
      className="vendor-tile"
      aria-hidden="true"
      style={{ width: size, height: size, fontSize: Math.round(size * 0.62), ['--tile-h' as string]: tileHue(name) }}
    >
      {tileLetter(name)}
    </span>
  );
}
