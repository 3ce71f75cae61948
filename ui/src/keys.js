// The page's keys outside the symbol box: Ctrl+, opens the settings
// dialog and Ctrl+B the Alerts dialog, Esc closes either; Esc, Alt+Left
// and Alt+Right rewind; `+`/`=` and `-` change the depth; Ctrl+W closes
// the window. Depth and rewind keys type into the settings dialog's fields
// instead while one has the focus, and do nothing while the Alerts dialog
// is open, where Tab goes round its controls.
//
// The view's keys: `g` coarser grouping, Shift+G finer, `c` one row per
// price or per exchange, `v` volume at price, `f` the Time & Sales filter,
// `t` the theme, `h` the depth heatmap, Ctrl+Up / Ctrl+Down the text size,
// `?` the sheet of keys
// (key-sheet.js lists every key here). They never act while a text field
// has the focus or a dialog is open (but `?` closes its own sheet); Esc
// closes the filter, View and keys dialogs.

import { alertsShown, closeAlerts, onAlertsTab, openAlerts } from './alerts.js';
import { symbolHasFocus } from './connection.js';
import { adjustDepth } from './depth-control.js';
import { onRewindKey } from './rewind.js';
import { closeSettings, openSettings, settingsShown } from './settings.js';
import { closeWindow } from './window-controls.js';
import { closeKeySheet, keySheetShown, openKeySheet } from './key-sheet.js';
import { closeTasFilter, openTasFilter, tasFilterShown } from './tas-filter.js';
import { stepGrouping, stepTextSize, toggleHeatmap, toggleRows, toggleTheme, toggleVolumeAtPrice } from './view.js';
import { closeViewDialog, viewDialogShown } from './view-control.js';

function focusInDialogField() {
  const focused = document.activeElement;
  return focused !== null && focused.classList.contains('modal-input') && settingsShown();
}

// A field that takes typed text (the depth slider and the boxes do not)
function textFieldHasFocus() {
  const focused = document.activeElement;
  if (focused === null) return false;
  if (focused.tagName === 'TEXTAREA' || focused.tagName === 'SELECT' || focused.isContentEditable) return true;
  return focused.tagName === 'INPUT' && !['range', 'checkbox', 'radio', 'button', 'submit'].includes(focused.type);
}

function anyDialogShown() {
  return settingsShown() || alertsShown() || tasFilterShown() || viewDialogShown() || keySheetShown();
}

const plainKey = (event) => !event.ctrlKey && !event.altKey && !event.metaKey;

// The view's keys, letters without Shift but G; returns whether the key was one.
const VIEW_KEYS = new Map([
  ['g', () => stepGrouping(1)],
  ['G', () => stepGrouping(-1)],
  ['c', toggleRows],
  ['v', toggleVolumeAtPrice],
  ['f', openTasFilter],
  ['t', toggleTheme],
  ['h', toggleHeatmap],
]);

function onViewKey(event) {
  if (event.key === '?' && !event.ctrlKey && !event.altKey && !event.metaKey) {
    if (keySheetShown()) closeKeySheet();
    else if (!anyDialogShown()) openKeySheet();
    return true;
  }
  if (anyDialogShown()) return false;
  if (event.ctrlKey && !event.altKey && !event.metaKey && !event.shiftKey && (event.key === 'ArrowUp' || event.key === 'ArrowDown')) {
    event.preventDefault();
    stepTextSize(event.key === 'ArrowUp' ? 1 : -1);
    return true;
  }
  const action = plainKey(event) ? VIEW_KEYS.get(event.key) : undefined;
  if (action === undefined) return false;
  event.preventDefault();
  action();
  return true;
}

function isAlertsKey(event) {
  return event.ctrlKey && !event.altKey && !event.metaKey && (event.key === 'b' || event.key === 'B');
}

function onDocumentKeyDown(event) {
  if (event.ctrlKey && event.key === ',') {
    event.preventDefault();
    if (!alertsShown()) openSettings();
    return;
  }
  if (isAlertsKey(event)) {
    event.preventDefault();
    if (!settingsShown()) openAlerts();
    return;
  }
  if (event.key === 'Escape' && settingsShown()) {
    closeSettings();
    return;
  }
  if (event.key === 'Escape' && alertsShown()) {
    closeAlerts();
    return;
  }
  if (event.key === 'Tab' && alertsShown()) {
    onAlertsTab(event);
    return;
  }
  if (event.key === 'Escape' && (tasFilterShown() || viewDialogShown() || keySheetShown())) {
    if (tasFilterShown()) closeTasFilter();
    if (viewDialogShown()) closeViewDialog();
    if (keySheetShown()) closeKeySheet();
    return;
  }
  if (symbolHasFocus()) return;
  if (!textFieldHasFocus() && onViewKey(event)) return;
  const typing = focusInDialogField() || alertsShown() || tasFilterShown() || viewDialogShown() || keySheetShown();
  if (!typing && onRewindKey(event)) return;
  if (event.key === '+' || event.key === '=') {
    if (!typing) adjustDepth(1);
    return;
  }
  if (event.key === '-') {
    if (!typing) adjustDepth(-1);
    return;
  }
  if (event.ctrlKey && event.key === 'w') {
    event.preventDefault();
    closeWindow();
  }
}

export function wireKeys() {
  document.addEventListener('keydown', onDocumentKeyDown);
}
