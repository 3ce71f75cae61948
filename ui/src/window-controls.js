// The window's own controls: the AOT box (#aot-checkbox, keep the window
// on top) and closing the window (Ctrl+W).

import { bridge } from './bridge.js';
import { byId } from './dom.js';

const aotCheckbox = byId('aot-checkbox');

export function closeWindow() {
  bridge.invoke('close_window', {}).catch(() => {});
}

// The AOT box as the back end holds it.
export function showAlwaysOnTop(enabled) {
  aotCheckbox.checked = enabled;
}

export function wireWindowControls() {
  aotCheckbox.addEventListener('change', () => {
    bridge.invoke('set_always_on_top', { enabled: aotCheckbox.checked }).catch(() => {});
  });
}
