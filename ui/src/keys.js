// The page's keys outside the symbol box: Ctrl+, opens the settings
// dialog and Esc closes it; Esc, Alt+Left and Alt+Right rewind; `+`/`=`
// and `-` change the depth; Ctrl+W closes the window. Depth and rewind
// keys type into the dialog's fields instead while one has the focus.

import { symbolHasFocus } from './connection.js';
import { adjustDepth } from './depth-control.js';
import { onRewindKey } from './rewind.js';
import { closeSettings, openSettings, settingsShown } from './settings.js';
import { closeWindow } from './window-controls.js';

function focusInDialogField() {
  const focused = document.activeElement;
  return focused !== null && focused.classList.contains('modal-input') && settingsShown();
}

function onDocumentKeyDown(event) {
  if (event.ctrlKey && event.key === ',') {
    event.preventDefault();
    openSettings();
    return;
  }
  if (event.key === 'Escape' && settingsShown()) {
    closeSettings();
    return;
  }
  if (symbolHasFocus()) return;
  const typing = focusInDialogField();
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
