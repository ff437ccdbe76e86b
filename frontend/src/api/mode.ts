// Read once from the window as the page loads: which back end serves it (see channel.ts), the
// preview parameters of its address and the screens' first view. Kept apart from the command
// wrapper so that the demo back end, which api.ts loads, can read them without importing api.ts.

import { parsePreviewParams, startView } from '../preview';
import { detectMode, type Mode } from './channel';

export const mode: Mode = detectMode();
export const inShell = mode !== 'demo';
export const previewParams = parsePreviewParams(window.location.search, inShell);
/** The screens' first view: always the plain one inside the shell. */
export const start = startView(previewParams);
