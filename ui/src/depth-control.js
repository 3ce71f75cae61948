// The depth the trader asks for: the Depth slider (#depth-slider) and its
// value (#depth-value), and the `+`/`-` keys. A change redraws the ladder
// at the new depth at once and tells the back end once the trader has
// stopped for DEPTH_DEBOUNCE_MS; a rewound ladder is asked for again, to
// come back at the new depth.

import { drawAtDepth } from './book.js';
import { bridge } from './bridge.js';
import { byId } from './dom.js';
import { askSameMomentAgain, isRewound } from './rewind.js';

const DEPTH_DEBOUNCE_MS = 300;

const depthSlider = byId('depth-slider');
const depthValue = byId('depth-value');

let depthDebounceTimer = null;

export function currentDepth() {
  return parseInt(depthSlider.value, 10);
}

// The depth the back end holds, shown without asking for it.
export function showDepth(depth) {
  depthSlider.value = String(depth);
  depthValue.textContent = String(depth);
}

function scheduleSetDepth(depth) {
  clearTimeout(depthDebounceTimer);
  depthDebounceTimer = setTimeout(() => {
    depthDebounceTimer = null;
    bridge.invoke('set_depth', { depth }).catch(() => {});
    if (isRewound()) askSameMomentAgain();
  }, DEPTH_DEBOUNCE_MS);
}

function applyDepth(depth) {
  depthValue.textContent = String(depth);
  drawAtDepth(depth);
  scheduleSetDepth(depth);
}

// One level more (1) or fewer (-1), within the slider's range.
export function adjustDepth(step) {
  const current = parseInt(depthSlider.value, 10);
  const min = parseInt(depthSlider.min, 10);
  const max = parseInt(depthSlider.max, 10);
  const next = Math.min(max, Math.max(min, current + step));
  if (next === current) return;
  depthSlider.value = String(next);
  applyDepth(next);
}

export function wireDepth() {
  depthSlider.addEventListener('input', () => applyDepth(parseInt(depthSlider.value, 10)));
}
