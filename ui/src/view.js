// The view: how the trader chose to see the book. The price grouping of
// the shown symbol (in ticks), one row per exchange or per price, the
// volume-at-price column, the Time & Sales filters (a minimum size, the
// exchanges hidden, large prints only), the theme, the text step and the
// depth heatmap (open or not, its width). The
// back end holds it (get_view, set_view, the "view" event after every
// change, by this window or another); the page shows what it last heard
// and tells every panel that watches a member when that member changes.
//
// Load: get_view is asked once; its answer is taken only when no "view"
// event came after the question (the event is newer).
//
// The theme and the text step are the document's: `data-theme` and
// `data-text-step` on the root element, absent for the default theme and
// today's text size, so the default view is today's page.

import { HEATMAP_DEFAULT_WIDTH } from 'tessival:shared-limits';
import { showOnAlertLine } from './alert-line.js';
import { bridge } from './bridge.js';
import { errorText, isNumber } from './format.js';

// The groupings the trader steps through, in ticks
export const GROUPINGS = [1, 2, 5, 10, 25, 50, 100];
export const ROWS = ['per_exchange', 'per_price'];
export const THEMES = ['default', 'high-contrast'];
export const TEXT_STEPS = [0, 1, 2];

const DEFAULT_VIEW = Object.freeze({
  grouping: 1,
  rows: 'per_exchange',
  volume_at_price: false,
  tas_min_size: 0,
  tas_hidden_exchanges: Object.freeze([]),
  tas_large_only: false,
  theme: 'default',
  text_step: 0,
  heatmap: false,
  heatmap_width: HEATMAP_DEFAULT_WIDTH,
});

// Each member's check of a value heard from the back end
const VALID = {
  grouping: (value) => GROUPINGS.includes(value),
  rows: (value) => ROWS.includes(value),
  volume_at_price: (value) => typeof value === 'boolean',
  tas_min_size: (value) => isNumber(value) && value >= 0,
  tas_hidden_exchanges: (value) => Array.isArray(value) && value.every((name) => typeof name === 'string'),
  tas_large_only: (value) => typeof value === 'boolean',
  theme: (value) => THEMES.includes(value),
  text_step: (value) => TEXT_STEPS.includes(value),
  heatmap: (value) => typeof value === 'boolean',
  heatmap_width: (value) => Number.isInteger(value) && value > 0,
};

let view = { ...DEFAULT_VIEW };
// Goes up with every "view" event: an answer to get_view asked before one is older
let viewEvents = 0;
const watchers = [];

export function currentView() {
  return view;
}

// `callback(view, changed)` after every change, `changed` the set of
// members that changed.
export function onViewChange(callback) {
  watchers.push(callback);
}

function sameValue(a, b) {
  if (Array.isArray(a) && Array.isArray(b)) return a.length === b.length && a.every((value, i) => value === b[i]);
  return a === b;
}

function showDocumentLook() {
  const root = document.documentElement;
  if (view.theme === 'default') root.removeAttribute('data-theme');
  else root.setAttribute('data-theme', view.theme);
  if (view.text_step === 0) root.removeAttribute('data-text-step');
  else root.setAttribute('data-text-step', String(view.text_step));
}

// Takes a view from the back end: each valid member replaces the one held.
function takeView(p) {
  if (p === null || typeof p !== 'object') return;
  const changed = new Set();
  const next = { ...view };
  for (const member of Object.keys(DEFAULT_VIEW)) {
    const value = p[member];
    if (!VALID[member](value) || sameValue(value, view[member])) continue;
    next[member] = Array.isArray(value) ? Object.freeze([...value]) : value;
    changed.add(member);
  }
  if (changed.size === 0) return;
  view = next;
  showDocumentLook();
  for (const watcher of watchers) watcher(view, changed);
}

export function onViewEvent(p) {
  viewEvents++;
  takeView(p);
}

export async function loadView() {
  const asked = viewEvents;
  try {
    const answer = await bridge.invoke('get_view', {});
    if (viewEvents === asked) takeView(answer);
  } catch (error) {
    console.error('get_view failed:', error);
  }
}

// The members asked for and not answered yet: a key pressed again before
// the answer steps on from what was asked (g twice is two steps coarser),
// not from the view last heard.
let asked = {};
let requestsOpen = 0;

function wantedView() {
  return { ...view, ...asked };
}

// Asks the back end for a change; its answer is the whole view. A refusal
// rejects with its text (the caller shows it).
export async function requestView(changes) {
  Object.assign(asked, changes);
  requestsOpen++;
  try {
    const answer = await bridge.invoke('set_view', changes);
    takeView(answer);
    return view;
  } finally {
    if (--requestsOpen === 0) asked = {};
  }
}

// A change from a key or the View control: a refusal goes on the alert line.
export function changeView(changes) {
  requestView(changes).catch((error) => showOnAlertLine(errorText(error), 'refused'));
}

// The grouping one step coarser (1) or finer (-1), within GROUPINGS.
export function stepGrouping(step) {
  const from = wantedView().grouping;
  const index = Math.max(0, GROUPINGS.indexOf(from));
  const next = GROUPINGS[Math.min(GROUPINGS.length - 1, Math.max(0, index + step))];
  if (next !== from) changeView({ grouping: next });
}

export function stepTextSize(step) {
  const from = wantedView().text_step;
  const next = Math.min(TEXT_STEPS.length - 1, Math.max(0, from + step));
  if (next !== from) changeView({ text_step: next });
}

export function toggleRows() {
  changeView({ rows: wantedView().rows === 'per_price' ? 'per_exchange' : 'per_price' });
}

export function toggleVolumeAtPrice() {
  changeView({ volume_at_price: !wantedView().volume_at_price });
}

export function toggleHeatmap() {
  changeView({ heatmap: !wantedView().heatmap });
}

export function toggleTheme() {
  changeView({ theme: wantedView().theme === 'default' ? 'high-contrast' : 'default' });
}
