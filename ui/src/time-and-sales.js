// Time & Sales: the live prints (#tas-body), newest on top, the prints of a
// rewound view (#tas-rewind-body), and the last trade price. Each print is
// coloured against the print before it and marked `size-large` once, when
// its row is built, against the threshold it came with: the trader's own,
// else LARGE_SIZE_FACTOR x the median of the prints listed with it, that
// print included (a sorted copy of the listed sizes is kept, so a print
// costs a binary search, not a sort).
//
// The trader's filters (a minimum size, exchanges to hide, large prints
// only) take prints off the list and nothing else: every print received,
// listed or not, is the one the next print's direction is judged against,
// and counts in the median the large marks come from. The newest
// MAX_KEPT_PRINTS prints are kept with their direction and mark, so that a
// change of filter lists at once what it lets through.
//
// Costs: drawn at most about 20 times a second, the prints that came since
// the last draw in one insertion, into rows reused from its bottom once it
// holds MAX_TAS_ROWS (see the paint budget below); a change of filter
// rewrites the list once.

import { byId } from './dom.js';
import { fmtPrice } from './format.js';
import { MAX_TAS_ROWS, PAINT_BUDGET_MS } from 'tessival:shared-limits';
import {
  LARGE_SIZE_CLASS, LARGE_SIZE_FACTOR, MIN_PRINTS_FOR_MEDIAN,
  isLarge, medianOfSorted, sizeOf, sortedPosition, traderThreshold,
} from './large-sizes.js';

const MAX_KEPT_PRINTS = 2000;

const tasBody = byId('tas-body');
const tasRewindBody = byId('tas-rewind-body');

let lastTradePrice = null;

// The prints taken, oldest first, the newest MAX_KEPT_PRINTS
let keptPrints = [];
// The prints of the rewound view shown, oldest first, null while live
let viewPrints = null;

// What the list lets through: sizes from minSize up, exchanges not in
// hidden, only large prints when largeOnly
let filter = { minSize: 0, hidden: new Set(), largeOnly: false };

function listed(print) {
  const size = sizeOf(print.trade.size);
  if (filter.minSize > 0 && !(size >= filter.minSize)) return false;
  if (filter.hidden.size > 0 && filter.hidden.has(String(print.trade.exchange ?? ''))) return false;
  return !filter.largeOnly || isLarge(size, print.threshold);
}

function keepPrint(print) {
  keptPrints.push(print);
  if (keptPrints.length > 2 * MAX_KEPT_PRINTS) keptPrints = keptPrints.slice(-MAX_KEPT_PRINTS);
}

function listedOf(prints) {
  const shown = [];
  for (let i = prints.length - 1; i >= 0 && shown.length < MAX_TAS_ROWS; i--) if (listed(prints[i])) shown.push(prints[i]);
  return shown.reverse();
}

// Takes the trader's filters and lists, live and rewound, what they let through.
export function setTradeFilter(minSize, hiddenExchanges, largeOnly) {
  filter = { minSize, hidden: new Set(hiddenExchanges), largeOnly };
  dropWaitingPrints();
  showPrints(tasBody, listedOf(keptPrints.slice(-MAX_KEPT_PRINTS)));
  if (viewPrints !== null) showPrints(tasRewindBody, listedOf(viewPrints));
  printsDrawn();
}

// The price of the last live print, null before one.
export function lastPrice() {
  return lastTradePrice;
}

// Called after every draw of live prints.
let printsDrawn = () => {};

export function afterPrintsDrawn(callback) {
  printsDrawn = callback;
}

// The sizes of the prints Time & Sales lists (the newest MAX_TAS_ROWS),
// in arrival order and sorted. A print without a size is listed but not
// counted.
const listedSizes = [];
const sortedSizes = [];

// Lists a print's size; the oldest beyond MAX_TAS_ROWS leaves, as its row does.
function listPrintSize(size) {
  listedSizes.push(size);
  if (!Number.isNaN(size)) sortedSizes.splice(sortedPosition(sortedSizes, size), 0, size);
  if (listedSizes.length > MAX_TAS_ROWS) {
    const dropped = listedSizes.shift();
    if (!Number.isNaN(dropped)) sortedSizes.splice(sortedPosition(sortedSizes, dropped), 1);
  }
}

function forgetPrintSizes() {
  listedSizes.length = 0;
  sortedSizes.length = 0;
}

// The threshold of a print against the sorted sizes listed with it: the
// trader's own, else LARGE_SIZE_FACTOR x their median, or Infinity
// (nothing marked) with too few of them.
function thresholdOf(sorted) {
  const own = traderThreshold();
  if (own !== null) return own;
  const count = sorted.length;
  return count < MIN_PRINTS_FOR_MEDIAN ? Infinity : LARGE_SIZE_FACTOR * medianOfSorted(sorted, count);
}

// The threshold of the print listed last in the live Time & Sales.
function printThreshold() {
  return thresholdOf(sortedSizes);
}

// The large-print threshold live now (the heatmap outlines prints by it)
export function livePrintThreshold() {
  return printThreshold();
}

// A print's direction class from the price of the print before it (null
// for none).
function printDirection(previousPrice, price) {
  if (previousPrice !== null && price > previousPrice) return 'tas-up';
  if (previousPrice !== null && price < previousPrice) return 'tas-down';
  return 'tas-flat';
}

// A print arrives: its direction from the print before it, its size listed.
// Returns its direction class.
function takePrint(trade) {
  const price = trade.price;
  const direction = printDirection(lastTradePrice, price);
  lastTradePrice = price;
  listPrintSize(sizeOf(trade.size));
  return direction;
}

// Time & Sales keeps its rows for life: a row is created for each of the
// first MAX_TAS_ROWS prints, and from then on a draw takes the oldest rows
// off the bottom, writes the new prints into them and puts them back on
// top, so a burst creates no elements. Every cell keeps one text node and a
// rewrite replaces its data, as ladder cells do.
function newTradeRow() {
  const row = document.createElement('tr');
  for (let i = 0; i < 4; i++) row.appendChild(document.createElement('td')).appendChild(document.createTextNode(''));
  return row;
}

function writeCell(cell, value, cellClass) {
  if (cell.className !== cellClass) cell.className = cellClass;
  const text = value === null || value === undefined ? '' : String(value);
  const node = cell.firstChild;
  if (node.data !== text) node.data = text;
}

// Writes a taken print into `row`: its texts, its direction and, when its
// size reached the threshold it came with, `size-large`.
function writeTradeRow(row, print) {
  const { trade, direction, threshold } = print;
  const rowClass = isLarge(sizeOf(trade.size), threshold) ? direction + ' ' + LARGE_SIZE_CLASS : direction;
  if (row.className !== rowClass) row.className = rowClass;
  const cells = row.cells;
  writeCell(cells[0], trade.time, '');
  writeCell(cells[1], fmtPrice(trade.price), direction);
  writeCell(cells[2], trade.size, direction);
  writeCell(cells[3], trade.exchange, '');
}

// Puts `prints` (oldest first, at most MAX_TAS_ROWS) on top of the live
// Time & Sales, newest first, in one insertion; the rows pushed past
// MAX_TAS_ROWS are the ones reused.
function prependPrints(prints) {
  const reused = Math.max(0, tasBody.rows.length + prints.length - MAX_TAS_ROWS);
  const fragment = document.createDocumentFragment();
  for (let i = prints.length - 1; i >= 0; i--) {
    const row = i < reused ? tasBody.lastElementChild : newTradeRow();
    writeTradeRow(row, prints[i]);
    fragment.appendChild(row);
  }
  tasBody.insertBefore(fragment, tasBody.firstChild);
}

// Makes `body` show exactly `prints` (oldest first), newest on top,
// rewriting the rows it has.
function showPrints(body, prints) {
  const count = prints.length;
  while (body.rows.length > count) body.lastElementChild.remove();
  const fragment = document.createDocumentFragment();
  for (let i = body.rows.length; i < count; i++) fragment.appendChild(newTradeRow());
  body.appendChild(fragment);
  const rows = body.rows;
  for (let i = 0; i < count; i++) writeTradeRow(rows[i], prints[count - 1 - i]);
}

// The paint budget: Time & Sales is drawn at most once every
// PAINT_BUDGET_MS (about 20 times a second), so a burst costs a bounded
// number of layouts and paints however fast prints come; the window
// delivers events at the same pace while prints come in a burst. Prints
// that come sooner wait for the next draw. A print after a quiet spell is
// drawn as soon as the delivery it came in has run. `aria-busy` is on the
// live body while prints wait.

// Prints taken and not drawn yet, oldest first, at most MAX_TAS_ROWS kept
// past a draw (older ones would fall off on arrival)
let waitingPrints = [];
let tasDrawPending = false;
let tasDrawTimer = null;
let lastTasDraw = -Infinity;

function scheduleTasDraw() {
  if (tasDrawPending) return;
  tasDrawPending = true;
  tasBody.setAttribute('aria-busy', 'true');
  const wait = lastTasDraw + PAINT_BUDGET_MS - performance.now();
  if (wait <= 0) queueMicrotask(drawWaitingPrints);
  else tasDrawTimer = setTimeout(drawWaitingPrints, wait);
}

function drawWaitingPrints() {
  if (!tasDrawPending) return;
  tasDrawPending = false;
  tasDrawTimer = null;
  lastTasDraw = performance.now();
  const prints = waitingPrints.length > MAX_TAS_ROWS ? waitingPrints.slice(-MAX_TAS_ROWS) : waitingPrints;
  waitingPrints = [];
  prependPrints(prints);
  tasBody.removeAttribute('aria-busy');
  printsDrawn();
}

// Prints not drawn yet are dropped (a new stream starts).
function dropWaitingPrints() {
  waitingPrints = [];
  if (tasDrawTimer !== null) clearTimeout(tasDrawTimer);
  tasDrawTimer = null;
  tasDrawPending = false;
  tasBody.removeAttribute('aria-busy');
}

// The prints of one delivery, oldest first: each takes its direction and
// its threshold as it comes; they are drawn with the next draw.
export function renderTrades(trades) {
  for (const trade of trades) {
    const direction = takePrint(trade);
    const print = { trade, direction, threshold: printThreshold() };
    keepPrint(print);
    if (listed(print)) waitingPrints.push(print);
  }
  if (waitingPrints.length > 2 * MAX_TAS_ROWS) waitingPrints = waitingPrints.slice(-MAX_TAS_ROWS);
  scheduleTasDraw();
}

export function renderTrade(trade) {
  renderTrades([trade]);
}

// A new stream starts with an empty Time & Sales: no last trade price, no
// listed print sizes, no prints waiting.
export function startCleanTrades() {
  lastTradePrice = null;
  keptPrints = [];
  dropWaitingPrints();
  tasBody.replaceChildren();
  forgetPrintSizes();
}

// The prints a loading page is given, oldest first, in place of any it
// has: each takes its direction and threshold as it would have live, and
// the newest MAX_TAS_ROWS are drawn at once, with the present's ladder,
// whenever the last draw was.
export function showPresentTrades(trades) {
  startCleanTrades();
  renderTrades(trades);
  if (tasDrawTimer !== null) clearTimeout(tasDrawTimer);
  drawWaitingPrints();
}

// The prints of a rewound view, oldest first, in place of the view shown
// before: newest on top, in live rows' format, each marked against the
// view's prints up to it as a live print is against those listed when it
// came, and listed as the filters let them. The live lists of sizes and the
// last trade price stay as they are.
// The rewound body is shown in place of the live one.
export function showViewTrades(trades) {
  const shown = trades.slice(-MAX_TAS_ROWS).filter((trade) => trade !== null && typeof trade === 'object');
  const sorted = [];
  const prints = [];
  let previousPrice = null;
  for (const trade of shown) {
    const direction = printDirection(previousPrice, trade.price);
    previousPrice = trade.price;
    const size = sizeOf(trade.size);
    if (!Number.isNaN(size)) sorted.splice(sortedPosition(sorted, size), 0, size);
    prints.push({ trade, direction, threshold: thresholdOf(sorted) });
  }
  viewPrints = prints;
  showPrints(tasRewindBody, listedOf(prints));
  tasBody.hidden = true;
  tasRewindBody.hidden = false;
}

// Back to the live prints, which took every print while a view was shown.
export function showLiveTrades() {
  viewPrints = null;
  tasRewindBody.replaceChildren();
  tasRewindBody.hidden = true;
  tasBody.hidden = false;
}
