// The sheet of keys (#keys-overlay), opened by `?` or from the View
// dialog: every key the window knows, with what it does, in one table.
// Esc, `?`, Close or a click beside it closes it.

import { modalOverlay } from './modal.js';
import { byId } from './dom.js';

// [key, what it does]
export const KEYS = [
  ['Enter', 'Connect to the symbol typed (in the symbol box)'],
  ['+ or =', 'One level more depth'],
  ['-', 'One level less depth'],
  ['g', 'Coarser price grouping'],
  ['Shift+G', 'Finer price grouping'],
  ['c', 'One row per price \u2194 one row per exchange'],
  ['v', 'Volume at price on or off'],
  ['f', 'Time & Sales filter'],
  ['t', 'Default \u2194 high-contrast theme'],
  ['h', 'Depth heatmap on or off (the window grows by its width)'],
  ['Ctrl+Up', 'Larger text'],
  ['Ctrl+Down', 'Smaller text'],
  ['Alt+Left', 'Rewind 1 s further back (Shift: 10 s)'],
  ['Alt+Right', 'Rewind 1 s forward (Shift: 10 s); the end is live'],
  ['Alt+PageUp', 'Rewind a minute further back'],
  ['Alt+PageDown', 'Rewind a minute forward; the end is live'],
  ['Esc', 'Close a dialog; back to live when rewound'],
  ['Alt+click', 'A price alert at the ladder price clicked'],
  ['Ctrl+,', 'Connection settings'],
  ['Ctrl+B', 'Alerts'],
  ['Ctrl+W', 'Close the window'],
  ['?', 'This sheet of keys'],
];

const overlay = byId('keys-overlay');
const list = byId('keys-list');
const closeButton = byId('keys-close');

const dialog = modalOverlay(overlay);

export function keySheetShown() {
  return dialog.shown();
}

export function openKeySheet() {
  if (list.rows.length === 0) {
    for (const [key, action] of KEYS) {
      const row = list.insertRow();
      const keyCell = document.createElement('th');
      keyCell.scope = 'row';
      keyCell.appendChild(document.createElement('kbd')).textContent = key;
      row.appendChild(keyCell);
      row.insertCell().textContent = action;
    }
  }
  dialog.open(closeButton);
}

export function closeKeySheet() {
  dialog.close();
}

export function wireKeySheet() {
  closeButton.addEventListener('click', closeKeySheet);
  overlay.addEventListener('click', (event) => {
    if (event.target === overlay) closeKeySheet();
  });
}
