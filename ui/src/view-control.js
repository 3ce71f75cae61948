// The View dialog (#view-overlay), opened by the tool bar's View button:
// every choice of the view by mouse (grouping, rows, volume at price,
// theme, text size) and the ways to the Time & Sales filter and the sheet
// of keys. Each control shows what the back end holds and sends its change
// at once; a refusal is shown in the dialog. Esc, Close or a click beside
// it closes it, and the focus goes back where it was.
//
// The page's heading (#page-heading, visually hidden) names the symbol
// shown: "Tessival — ABAT".

import { modalOverlay } from './modal.js';
import { currentSymbol } from './connection.js';
import { byId, setText } from './dom.js';
import { errorText } from './format.js';
import { openKeySheet } from './key-sheet.js';
import { openTasFilter } from './tas-filter.js';
import { GROUPINGS, currentView, onViewChange, requestView } from './view.js';

const viewButton = byId('view-button');
const overlay = byId('view-overlay');
const groupingSelect = byId('view-grouping');
const rowsSelect = byId('view-rows');
const volumeBox = byId('view-volume-at-price');
const themeSelect = byId('view-theme');
const textStepSelect = byId('view-text-step');
const refused = byId('view-refused');
const pageHeading = byId('page-heading');

const dialog = modalOverlay(overlay);

for (const grouping of GROUPINGS) {
  groupingSelect.appendChild(new Option(grouping === 1 ? '1 tick (none)' : grouping + ' ticks', String(grouping)));
}

export function viewDialogShown() {
  return dialog.shown();
}

function showChoices(view) {
  groupingSelect.value = String(view.grouping);
  rowsSelect.value = view.rows;
  volumeBox.checked = view.volume_at_price;
  themeSelect.value = view.theme;
  textStepSelect.value = String(view.text_step);
}

function showRefusal(text) {
  refused.textContent = text;
  refused.hidden = text === '';
}

export function openViewDialog() {
  showChoices(currentView());
  showRefusal('');
  dialog.open(groupingSelect);
}

export function closeViewDialog() {
  dialog.close();
}

async function send(changes) {
  showRefusal('');
  try {
    await requestView(changes);
  } catch (error) {
    showRefusal(errorText(error));
  }
  showChoices(currentView());
}

// The heading names the symbol the page shows.
export function showHeading() {
  const symbol = currentSymbol();
  setText(pageHeading, symbol === null ? 'Tessival' : 'Tessival \u2014 ' + symbol);
}

export function wireViewControl() {
  viewButton.addEventListener('click', openViewDialog);
  byId('view-close').addEventListener('click', closeViewDialog);
  overlay.addEventListener('click', (event) => {
    if (event.target === overlay) closeViewDialog();
  });
  groupingSelect.addEventListener('change', () => send({ grouping: Number(groupingSelect.value) }));
  rowsSelect.addEventListener('change', () => send({ rows: rowsSelect.value }));
  volumeBox.addEventListener('change', () => send({ volume_at_price: volumeBox.checked }));
  themeSelect.addEventListener('change', () => send({ theme: themeSelect.value }));
  textStepSelect.addEventListener('change', () => send({ text_step: Number(textStepSelect.value) }));
  byId('view-tas-filter').addEventListener('click', () => {
    closeViewDialog();
    openTasFilter();
  });
  byId('view-keys').addEventListener('click', () => {
    closeViewDialog();
    openKeySheet();
  });
  onViewChange((view) => {
    if (viewDialogShown()) showChoices(view);
  });
  byId('symbol-input').addEventListener('input', showHeading);
}
