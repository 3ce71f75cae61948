// The page's keys outside the symbol box: Ctrl+, opens the settings
// dialog and Ctrl+B the Alerts dialog, Esc closes either; Esc, Alt+Left
// and Alt+Right rewind; `+`/`=` and `-` change the depth; Ctrl+W closes
// the window. Depth and rewind keys type into the settings dialog's fields
// instead while one has the focus, and do nothing while the Alerts dialog
// is open, where Tab goes round its controls.

import { alertsShown, closeAlerts, onAlertsTab, openAlerts } from './alerts.js';
import { symbolHasFocus } from './connection.js';
import { adjustDepth } from './depth-control.js';
import { onRewindKey } from './rewind.js';
import { closeSettings, openSettings, settingsShown } from './settings.js';
import { closeWindow } from './window-controls.js';

function focusInDialogField() {
  const focused = document.activeElement;
  return focused !== null && focused.classList.contains('modal-input') && settingsShown();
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
  if (symbolHasFocus()) return;
  const typing = focusInDialogField() || alertsShown();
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
