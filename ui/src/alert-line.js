// The alert line (#alert-line): one row under the tool bar that shows the
// newest alert, or what became of a rule the trader added from the ladder,
// for ALERT_LINE_SHOWN_MS and then empties. A newer message takes the line
// and starts the time again. The row keeps its height when blank (the style
// sheet fixes it), so nothing moves as messages come and go.
//
// Costs: one text write and one timer per message; nothing runs while the
// line is blank.

import { byId, setClass, setText } from './dom.js';

export const ALERT_LINE_SHOWN_MS = 8000;

// What the line says, as a class: an alert fired, a rule was added, or the
// back end refused one
const LINE_CLASSES = { alert: 'alert-fired', added: 'alert-added', refused: 'alert-refused' };

const alertLine = byId('alert-line');

let emptyTimer = null;

// An `alert` event's payload as the page writes it:
// "ABAT 4.21 ≥ 4.20 · 09:41:07", with " ×3" when it tells of three firings.
export function alertText(alert) {
  const count = Number.isInteger(alert.count) && alert.count > 1 ? ' \u00d7' + alert.count : '';
  return String(alert.text ?? '') + ' \u00b7 ' + String(alert.time ?? '') + count;
}

function emptyLine() {
  emptyTimer = null;
  setText(alertLine, '');
  alertLine.title = '';
  setClass(alertLine, '');
}

// Shows `text` for `shownMs` (ALERT_LINE_SHOWN_MS unless said); `tone` is
// one of LINE_CLASSES' keys.
export function showOnAlertLine(text, tone, shownMs = ALERT_LINE_SHOWN_MS) {
  clearTimeout(emptyTimer);
  setText(alertLine, text);
  alertLine.title = text;
  setClass(alertLine, LINE_CLASSES[tone] ?? '');
  emptyTimer = setTimeout(emptyLine, shownMs);
}

export function showAlert(alert) {
  showOnAlertLine(alertText(alert), 'alert');
}
