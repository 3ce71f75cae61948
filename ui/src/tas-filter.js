// The Time & Sales filters: the dialog that sets them (#tas-filter-overlay,
// opened by `f` or from the View dialog; Esc, Cancel or a click beside it
// closes it) and the note they leave in the panel's header
// (#tas-filter-note: "≥ 500", "large only", "−ARCA EDGX"), made the first
// time a filter is on. The filters are the view's (`tas_min_size`,
// `tas_hidden_exchanges`, `tas_large_only`): Apply sends them to the back
// end, which answers the whole view; a refusal is shown in the dialog,
// which keeps what was typed.

import { modalOverlay } from './modal.js';
import { byId, setText } from './dom.js';
import { errorText } from './format.js';
import { setTradeFilter } from './time-and-sales.js';
import { currentView, onViewChange, requestView } from './view.js';

const overlay = byId('tas-filter-overlay');
const form = byId('tas-filter-form');
const minSizeInput = byId('tas-filter-min-size');
const exchangesInput = byId('tas-filter-exchanges');
const largeOnlyBox = byId('tas-filter-large');
const refused = byId('tas-filter-refused');
const applyButton = byId('tas-filter-apply');
const cancelButton = byId('tas-filter-cancel');
const tasHeader = byId('tas-header');

// The header's note, made when first needed
let filterNote = null;
const dialog = modalOverlay(overlay);

export function tasFilterShown() {
  return dialog.shown();
}

// The note for a view's filters, '' for none.
export function filterNoteText(view) {
  const parts = [];
  if (view.tas_min_size > 0) parts.push('\u2265 ' + view.tas_min_size);
  if (view.tas_large_only) parts.push('large only');
  if (view.tas_hidden_exchanges.length > 0) parts.push('\u2212' + view.tas_hidden_exchanges.join(' '));
  return parts.join(' \u00b7 ');
}

function showFilters(view) {
  setTradeFilter(view.tas_min_size, view.tas_hidden_exchanges, view.tas_large_only);
  const text = filterNoteText(view);
  if (filterNote === null) {
    if (text === '') return;
    filterNote = document.createElement('span');
    filterNote.id = 'tas-filter-note';
    tasHeader.appendChild(filterNote);
  }
  setText(filterNote, text);
  filterNote.title = text;
}

function showRefusal(text) {
  refused.textContent = text;
  refused.hidden = text === '';
}

export function openTasFilter() {
  const view = currentView();
  minSizeInput.value = view.tas_min_size > 0 ? String(view.tas_min_size) : '';
  exchangesInput.value = view.tas_hidden_exchanges.join(', ');
  largeOnlyBox.checked = view.tas_large_only;
  showRefusal('');
  dialog.open(minSizeInput);
}

export function closeTasFilter() {
  dialog.close();
}

// The typed minimum size: blank is none; anything but a whole number is
// sent as typed, for the back end to refuse.
function typedMinSize() {
  const text = minSizeInput.value.trim();
  if (text === '') return 0;
  return /^\d+$/.test(text) ? Number(text) : text;
}

function typedExchanges() {
  return exchangesInput.value.split(/[\s,]+/).map((name) => name.trim().toUpperCase()).filter((name) => name !== '');
}

async function applyFilters(event) {
  event.preventDefault();
  applyButton.disabled = true;
  showRefusal('');
  try {
    await requestView({
      tas_min_size: typedMinSize(),
      tas_hidden_exchanges: [...new Set(typedExchanges())],
      tas_large_only: largeOnlyBox.checked,
    });
    closeTasFilter();
  } catch (error) {
    showRefusal(errorText(error));
  }
  applyButton.disabled = false;
}

export function wireTasFilter() {
  form.addEventListener('submit', applyFilters);
  cancelButton.addEventListener('click', closeTasFilter);
  overlay.addEventListener('click', (event) => {
    if (event.target === overlay) closeTasFilter();
  });
  onViewChange((view, changed) => {
    if (changed.has('tas_min_size') || changed.has('tas_hidden_exchanges') || changed.has('tas_large_only')) showFilters(view);
  });
}
