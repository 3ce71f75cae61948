// The price ladder (#book-body): bids left, asks right, one row per exchange
// within each price level (or one row per level: its total size and its
// exchanges, the largest named and the others counted, "NSDQ +3"), levels
// striped in NUM_PRICE_COLORS colours, the large sizes marked, and, when
// the trader shows it, the volume traded at each price beside it
// (volume-at-price.js). The columns are ladder-layout.js's.
//
// Costs: a draw rewrites only the cells whose text changed, reusing the rows
// drawn before (adding clones of a row template or dropping rows at the end
// as the ladder grows or shrinks), so a steady book costs few DOM writes and
// the page lays out once per update. Every cell keeps one text node for life
// and a rewrite replaces its data: the cell keeps its layout objects instead
// of having them torn down and built again (about a quarter less work when
// every cell of a book changed). Price texts are kept by price, so a price
// shown again costs no conversion.
//
// Large sizes: a size cell whose size reaches the threshold gets
// `size-large`. Without the trader's own threshold it is LARGE_SIZE_FACTOR x
// the median size of every row the ladder is about to show (both sides;
// a level's total in rows per price;
// worked out from the lists before the rows are written, so the marks cost
// no extra pass over the DOM).

import { byId } from './dom.js';
import { fmtPrice, isNumber } from './format.js';
import { ladderLayout, setLadderLayout } from './ladder-layout.js';
import {
  LARGE_SIZE_CLASS, LARGE_SIZE_FACTOR, MIN_LADDER_ROWS_FOR_MEDIAN,
  isLarge, medianInPlace, sizeOf, traderThreshold,
} from './large-sizes.js';
import { scaleVolumes, volumeAtPriceShown, writeVolumeCell } from './volume-at-price.js';

const NUM_PRICE_COLORS = 6;
const PRICE_COLOR_CLASSES = Array.from({ length: NUM_PRICE_COLORS }, (_, i) => 'price-color-' + i);
const NO_EXCHANGES = [];
const BID_SIZE_CLASSES = ['bid-size', 'bid-size ' + LARGE_SIZE_CLASS];
const ASK_SIZE_CLASSES = ['ask-size', 'ask-size ' + LARGE_SIZE_CLASS];

const bookBody = byId('book-body');

// The levels the ladder shows now (the last lists drawn)
let drawnBids = [];
let drawnAsks = [];

function levelExchanges(level) {
  return level && Array.isArray(level.exchanges) ? level.exchanges : NO_EXCHANGES;
}

// Rows a level takes: one per exchange of its wider side, at least one;
// one in rows per price.
function levelRows(bid, ask) {
  if (ladderLayout().perPrice) return 1;
  return Math.max(levelExchanges(bid).length, levelExchanges(ask).length, 1);
}

// A level's size in a row per price: its total, else the sum of its
// exchanges' sizes (NaN when it has neither).
function levelTotal(level) {
  if (isNumber(level.total_size)) return level.total_size;
  let total = 0;
  let any = false;
  for (const entry of levelExchanges(level)) {
    const size = entry ? sizeOf(entry[1]) : NaN;
    if (Number.isNaN(size)) continue;
    total += size;
    any = true;
  }
  return any ? total : NaN;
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

// A level's exchanges in a row per price: the one with the largest size
// (the first of equals), and how many others: "NSDQ +3"; "NSDQ" alone.
function exchangesSummary(level) {
  let largest = null;
  let count = 0;
  for (const entry of levelExchanges(level)) {
    if (!Array.isArray(entry)) continue;
    count++;
    if (largest === null || sizeOf(entry[1]) > sizeOf(largest[1])) largest = entry;
  }
  if (largest === null) return '';
  return count > 1 ? exchangeName(largest) + ' +' + (count - 1) : exchangeName(largest);
}

// Price texts by price: a ladder shows mostly the prices it showed the
// update before, and each text costs an exact decimal conversion.
const priceTexts = new Map();
const MAX_PRICE_TEXTS = 4096;

function priceText(price) {
  let text = priceTexts.get(price);
  if (text === undefined) {
    if (priceTexts.size >= MAX_PRICE_TEXTS) priceTexts.clear();
    text = fmtPrice(price);
    priceTexts.set(price, text);
  }
  return text;
}

// Room for the sizes of one ladder, grown when a ladder needs more.
let ladderSizes = new Float64Array(512);

// Copies the sizes of one side's rows into ladderSizes from `count` on;
// returns the new count.
function collectSizes(levels, count) {
  const perPrice = ladderLayout().perPrice;
  for (let i = 0; i < levels.length; i++) {
    if (perPrice) {
      count = collectSize(levels[i] ? levelTotal(levels[i]) : NaN, count);
      continue;
    }
    const exchanges = levelExchanges(levels[i]);
    for (let k = 0; k < exchanges.length; k++) {
      count = collectSize(exchanges[k] ? sizeOf(exchanges[k][1]) : NaN, count);
    }
  }
  return count;
}

function collectSize(size, count) {
  if (Number.isNaN(size)) return count;
  if (count === ladderSizes.length) {
    const grown = new Float64Array(count * 2);
    grown.set(ladderSizes);
    ladderSizes = grown;
  }
  ladderSizes[count] = size;
  return count + 1;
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

// Makes the rows follow the view's layout: a new layout starts the rows
// afresh. Returns the layout.
function followLayout() {
  if (setLadderLayout(volumeAtPriceShown(), rowsPerPrice)) {
    bookBody.replaceChildren();
    bidMarked.length = 0;
    askMarked.length = 0;
  }
  return ladderLayout();
}

// Whether the trader shows one row per price
let rowsPerPrice = false;

export function showRowsPerPrice(on) {
  rowsPerPrice = on;
}

// Writes one row's side: its size (marked when large), its exchange and,
// on the level's first row, its price and the volume traded there.
function writeSide(cells, rowIndex, columns, sizeText, exchangeText, priceText, volumePrice) {
  const { size, exch, price, vap, marked, classes, large } = columns;
  setCellText(cells[size], sizeText);
  markSize(cells[size], marked, rowIndex, large, classes);
  setCellText(cells[exch], exchangeText);
  setCellText(cells[price], priceText);
  if (vap >= 0) writeVolumeCell(cells[vap], volumePrice);
}

export function renderBook(bids, asks) {
  drawnBids = bids;
  drawnAsks = asks;
  const layout = followLayout();
  const perPrice = layout.perPrice;
  const threshold = ladderThreshold(bids, asks);
  if (layout.volumeAtPrice) scaleVolumes(bids, asks);
  const rows = bookBody.rows;
  let rowIndex = 0;
  const levels = Math.max(bids.length, asks.length);
  const bidColumns = { size: layout.bidSize, exch: layout.bidExch, price: layout.bidPrice, vap: layout.bidVap, marked: bidMarked, classes: BID_SIZE_CLASSES, large: false };
  const askColumns = { size: layout.askSize, exch: layout.askExch, price: layout.askPrice, vap: layout.askVap, marked: askMarked, classes: ASK_SIZE_CLASSES, large: false };
  for (let i = 0; i < levels; i++) {
    const bid = bids[i];
    const ask = asks[i];
    const bidExchanges = levelExchanges(bid);
    const askExchanges = levelExchanges(ask);
    const subRows = levelRows(bid, ask);
    const colorClass = PRICE_COLOR_CLASSES[i % NUM_PRICE_COLORS];
    const bidPrice = bid ? priceText(bid.price) : '';
    const askPrice = ask ? priceText(ask.price) : '';
    for (let s = 0; s < subRows; s++) {
      // Reuse the row drawn here last time, or add one.
      let row = rows[rowIndex];
      if (!row) {
        row = layout.template.cloneNode(true);
        bookBody.appendChild(row);
        bidMarked[rowIndex] = false;
        askMarked[rowIndex] = false;
      }
      if (row.className !== colorClass) row.className = colorClass;
      const cells = row.cells;
      const first = s === 0;
      if (perPrice) {
        const bidTotal = bid ? levelTotal(bid) : NaN;
        const askTotal = ask ? levelTotal(ask) : NaN;
        bidColumns.large = isLarge(bidTotal, threshold);
        askColumns.large = isLarge(askTotal, threshold);
        writeSide(cells, rowIndex, bidColumns, Number.isNaN(bidTotal) ? '' : String(bidTotal), bid ? exchangesSummary(bid) : '', bidPrice, bid ? bid.price : null);
        writeSide(cells, rowIndex, askColumns, Number.isNaN(askTotal) ? '' : String(askTotal), ask ? exchangesSummary(ask) : '', askPrice, ask ? ask.price : null);
      } else {
        const bidEntry = bidExchanges[s];
        const askEntry = askExchanges[s];
        bidColumns.large = isLargeEntry(bidEntry, threshold);
        askColumns.large = isLargeEntry(askEntry, threshold);
        writeSide(cells, rowIndex, bidColumns, bidEntry ? String(bidEntry[1]) : '', bidEntry ? exchangeName(bidEntry) : '',
          first ? bidPrice : '', first && bid ? bid.price : null);
        writeSide(cells, rowIndex, askColumns, askEntry ? String(askEntry[1]) : '', askEntry ? exchangeName(askEntry) : '',
          first ? askPrice : '', first && ask ? ask.price : null);
      }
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
  const side = cell.classList.contains('bid-price') ? drawnBids : cell.classList.contains('ask-price') ? drawnAsks : null;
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
