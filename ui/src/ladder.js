// The price ladder (#book-body): bids left, asks right, one row per exchange
// within each price level, levels striped in NUM_PRICE_COLORS colours, and
// the large sizes marked.
//
// Costs: a draw rewrites only the cells whose text changed, reusing the rows
// drawn before (adding clones of a row template or dropping rows at the end
// as the ladder grows or shrinks), so a steady book costs few DOM writes and
// the page lays out once per update. Every cell keeps one text node for life
// and a rewrite replaces its data: the cell keeps its layout objects instead
// of having them torn down and built again (about a quarter less work when
// every cell of a book changed).
//
// Large sizes: a size cell whose size reaches the threshold gets
// `size-large`. Without the trader's own threshold it is LARGE_SIZE_FACTOR x
// the median size of every row the ladder is about to show (both sides;
// worked out from the lists before the rows are written, so the marks cost
// no extra pass over the DOM).

import { byId } from './dom.js';
import { fmtPrice, isNumber } from './format.js';
import {
  LARGE_SIZE_CLASS, LARGE_SIZE_FACTOR, MIN_LADDER_ROWS_FOR_MEDIAN,
  isLarge, medianInPlace, sizeOf, traderThreshold,
} from './large-sizes.js';

const NUM_PRICE_COLORS = 6;
const PRICE_COLOR_CLASSES = Array.from({ length: NUM_PRICE_COLORS }, (_, i) => 'price-color-' + i);
const NO_EXCHANGES = [];
const BID_SIZE_CLASSES = ['bid-size', 'bid-size ' + LARGE_SIZE_CLASS];
const ASK_SIZE_CLASSES = ['ask-size', 'ask-size ' + LARGE_SIZE_CLASS];

const bookBody = byId('book-body');

// The levels the ladder shows now (the last lists drawn)
let drawnBids = [];
let drawnAsks = [];

const ladderRowTemplate = (function () {
  const row = document.createElement('tr');
  for (const cellClass of ['bid-size', '', 'bid-price', '', 'ask-price', '', 'ask-size']) {
    const cell = document.createElement('td');
    if (cellClass) cell.className = cellClass;
    cell.appendChild(document.createTextNode(''));  // the cell's text, for life
    row.appendChild(cell);
  }
  row.children[3].firstChild.data = '\u2502';
  return row;
})();

function levelExchanges(level) {
  return level && Array.isArray(level.exchanges) ? level.exchanges : NO_EXCHANGES;
}

// Rows a level takes: one per exchange of its wider side, at least one.
function levelRows(bid, ask) {
  return Math.max(levelExchanges(bid).length, levelExchanges(ask).length, 1);
}

// Writes only what differs: most cells keep their text from one update to
// the next, and an unchanged cell costs no layout. A changed one gets new
// data in the text node it was built with.
function setCellText(cell, text) {
  const node = cell.firstChild;
  if (node.data !== text) node.data = text;
}

function exchangeName(entry) {
  const name = entry[0];
  return name === '' || name === null || name === undefined ? 'L1' : String(name);
}

// Room for the sizes of one ladder, grown when a ladder needs more.
let ladderSizes = new Float64Array(512);

// Copies the sizes of one side's rows into ladderSizes from `count` on;
// returns the new count.
function collectSizes(levels, count) {
  for (let i = 0; i < levels.length; i++) {
    const exchanges = levelExchanges(levels[i]);
    for (let k = 0; k < exchanges.length; k++) {
      const size = exchanges[k] ? sizeOf(exchanges[k][1]) : NaN;
      if (Number.isNaN(size)) continue;
      if (count === ladderSizes.length) {
        const grown = new Float64Array(count * 2);
        grown.set(ladderSizes);
        ladderSizes = grown;
      }
      ladderSizes[count++] = size;
    }
  }
  return count;
}

// The threshold for the rows about to be drawn from `bids` and `asks`: the
// trader's own, else LARGE_SIZE_FACTOR x the median of every row's size on
// both sides, or Infinity (nothing marked) with too few rows.
function ladderThreshold(bids, asks) {
  const own = traderThreshold();
  if (own !== null) return own;
  const count = collectSizes(asks, collectSizes(bids, 0));
  if (count < MIN_LADDER_ROWS_FOR_MEDIAN) return Infinity;
  return LARGE_SIZE_FACTOR * medianInPlace(ladderSizes, count);
}

// Whether each ladder row's bid and ask size cells carry `size-large`, by
// row, so that a mark is written only when it changes (reading the
// cells' classes back would cost more than the marks themselves).
const bidMarked = [];
const askMarked = [];

function markSize(cell, marked, rowIndex, large, classes) {
  if (marked[rowIndex] === large) return;
  cell.className = classes[large ? 1 : 0];
  marked[rowIndex] = large;
}

function isLargeEntry(entry, threshold) {
  return entry !== undefined && entry !== null && isLarge(sizeOf(entry[1]), threshold);
}

export function renderBook(bids, asks) {
  drawnBids = bids;
  drawnAsks = asks;
  const threshold = ladderThreshold(bids, asks);
  const rows = bookBody.rows;
  let rowIndex = 0;
  const levels = Math.max(bids.length, asks.length);
  for (let i = 0; i < levels; i++) {
    const bid = bids[i];
    const ask = asks[i];
    const bidExchanges = levelExchanges(bid);
    const askExchanges = levelExchanges(ask);
    const subRows = levelRows(bid, ask);
    const colorClass = PRICE_COLOR_CLASSES[i % NUM_PRICE_COLORS];
    const bidPrice = bid ? fmtPrice(bid.price) : '';
    const askPrice = ask ? fmtPrice(ask.price) : '';
    for (let s = 0; s < subRows; s++) {
      // Reuse the row drawn here last time, or add one.
      let row = rows[rowIndex];
      if (!row) {
        row = ladderRowTemplate.cloneNode(true);
        bookBody.appendChild(row);
        bidMarked[rowIndex] = false;
        askMarked[rowIndex] = false;
      }
      if (row.className !== colorClass) row.className = colorClass;
      const cells = row.cells;
      const bidEntry = bidExchanges[s];
      const askEntry = askExchanges[s];
      setCellText(cells[0], bidEntry ? String(bidEntry[1]) : '');
      markSize(cells[0], bidMarked, rowIndex, isLargeEntry(bidEntry, threshold), BID_SIZE_CLASSES);
      setCellText(cells[1], bidEntry ? exchangeName(bidEntry) : '');
      setCellText(cells[2], s === 0 ? bidPrice : '');
      setCellText(cells[4], s === 0 ? askPrice : '');
      setCellText(cells[5], askEntry ? exchangeName(askEntry) : '');
      setCellText(cells[6], askEntry ? String(askEntry[1]) : '');
      markSize(cells[6], askMarked, rowIndex, isLargeEntry(askEntry, threshold), ASK_SIZE_CLASSES);
      rowIndex++;
    }
  }
  // Drop the rows the ladder no longer fills.
  while (rows.length > rowIndex) bookBody.lastElementChild.remove();
}

// The price a ladder price cell shows (on its level's first row), null
// for any other cell or a price that is not a number. Counts the rows of
// the levels drawn down to the cell's.
export function cellPrice(cell) {
  const row = cell.parentElement;
  if (row === null || row.parentElement !== bookBody) return null;
  const side = cell.cellIndex === 2 ? drawnBids : cell.cellIndex === 4 ? drawnAsks : null;
  if (side === null) return null;
  const rowIndex = row.sectionRowIndex;
  const levels = Math.max(drawnBids.length, drawnAsks.length);
  let firstRow = 0;
  for (let i = 0; i < levels && firstRow <= rowIndex; i++) {
    if (firstRow === rowIndex) return isNumber(side[i]?.price) ? side[i].price : null;
    firstRow += levelRows(drawnBids[i], drawnAsks[i]);
  }
  return null;
}

// The best bid and ask of the ladder shown, null for a side without one.
export function ladderInside() {
  const price = (levels) => (isNumber(levels[0]?.price) ? levels[0].price : null);
  return { bid: price(drawnBids), ask: price(drawnAsks) };
}

// Draws the ladder shown now again (its marks against a new threshold).
export function redrawBook() {
  renderBook(drawnBids, drawnAsks);
}
