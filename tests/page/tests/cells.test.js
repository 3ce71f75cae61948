// Every text of the ladder and of Time & Sales stays inside its own cell,
// on one line, with a visible gap to its neighbour's, for the widest texts
// the page shows (prices up to 9999.99, sizes up to 999999, four-letter
// exchanges, times to the millisecond, the header's zone names down to
// "Bid ×0.0005"), bold and framed as large, with both lists full enough
// to scroll, at the window's initial and minimum sizes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { MINIMUM_WINDOW_SIZE, pageSuite, WINDOW_SIZE } from '../harness/browser.js';
import { depthPayload, displayOptionsPayload, level, tradePayload, viewPayload } from '../harness/payloads.js';

const openPage = pageSuite({ before, after });

// The least room between the texts of two neighbouring cells
const MIN_GAP_PX = 3;

const EXCHANGES = ['MEMX', 'NSDQ', 'ARCA', 'EDGX'];
const LEVELS = 50;

const widestSide = (from) => Array.from({ length: LEVELS }, (_, i) =>
  level(Math.round((from - i / 100) * 100) / 100, EXCHANGES.map((name) => [name, 999999])));
const WIDEST_BOOK = depthPayload({ bids: widestSide(9999.98), asks: widestSide(9999.99), best_bid: 9999.98, best_ask: 9999.99, spread: 0.01 });
const WIDEST_PRINT = tradePayload({ time: '19:12:14.838', price: 9999.99, size: 999999, exchange: 'MEMX' });

// Each text that leaves its cell (or the frame drawn inside it), takes more
// than one line or comes closer than `minGap` to the text before it in its
// row: one line per column and fault, the first row found.
const misplacedTexts = (s, minGap) => s.page.evaluate((gap) => {
  const faults = new Map();
  const rows = document.querySelectorAll('#book-fixed-table tr, #book-body tr, #tas-table thead tr, #tas-body tr');
  for (const row of rows) {
    const table = row.closest('table').id;
    let previous = null;
    for (const cell of row.cells) {
      // Text for assistive technology only is not drawn
      if (cell.textContent === '' || cell.textContent === cell.querySelector('.visually-hidden')?.textContent) continue;
      const range = document.createRange();
      range.selectNodeContents(cell);
      const text = range.getBoundingClientRect();
      const box = cell.getBoundingClientRect();
      const style = getComputedStyle(cell);
      // A frame is an inset box shadow: the text must stay inside it
      const frame = style.boxShadow === 'none' ? 0 : Number(style.boxShadow.match(/(\d+(?:\.\d+)?)px inset/)[1]);
      const column = `${table} ${row.parentElement.tagName} column ${cell.cellIndex}`;
      const where = `${column} "${cell.textContent}"`;
      const round = (value) => Math.round(value * 10) / 10;
      // One line: a wrapped text stays inside its cell but no longer reads as one
      const lines = new Set([...range.getClientRects()].map((line) => Math.round(line.top))).size;
      if (lines > 1) faults.set(`${column} lines`, `${where}: on ${lines} lines`);
      if (text.left < box.left + frame || text.right > box.right - frame) {
        faults.set(`${column} out`, `${where}: text ${round(text.left)}..${round(text.right)} in cell ${round(box.left)}..${round(box.right)}, frame ${frame}`);
      }
      if (previous !== null && text.left - previous < gap) {
        faults.set(`${column} gap`, `${where}: ${round(text.left - previous)} px after the text before it`);
      }
      previous = text.right;
    }
  }
  return [...faults.values()];
}, minGap);

// The window's initial and minimum sizes, and the widths between them every 20 px
const VIEWPORTS = [WINDOW_SIZE, MINIMUM_WINDOW_SIZE];
for (let width = MINIMUM_WINDOW_SIZE.width + 20; width < WINDOW_SIZE.width; width += 20) VIEWPORTS.push({ width, height: WINDOW_SIZE.height });

test('the widest ladder and Time & Sales texts stay in their cells, apart from their neighbours, at every window size', async (t) => {
  // Every size large: bold and framed, the widest way a size is drawn
  const s = await openPage(t, { displayOptions: displayOptionsPayload({ large_size: 1 }) });
  await s.fire('depth-update', WIDEST_BOOK);
  await s.deliver(Array.from({ length: 200 }, () => ['trade-update', WIDEST_PRINT]));
  const filled = await s.page.evaluate(() => [
    document.querySelectorAll('#book-body td.size-large').length, document.querySelectorAll('#tas-body tr.size-large').length,
  ]);
  assert.deepEqual(filled, [2 * LEVELS * EXCHANGES.length, 200]);
  for (const viewport of VIEWPORTS) {
    await s.page.setViewportSize(viewport);
    const scrolls = await s.page.evaluate(() => ['book-container', 'tas-scroll'].map((id) => document.getElementById(id))
      .map((element) => element.scrollHeight > element.clientHeight));
    assert.deepEqual(scrolls, [true, true], `both lists are full at ${viewport.width} x ${viewport.height}`);
    assert.deepEqual(await misplacedTexts(s, MIN_GAP_PX), [], `${viewport.width} x ${viewport.height}`);
  }
});

// The least window width each text step needs in each layout (the window
// is to grow to it when the step or layout is chosen): at larger text Time
// & Sales and the ladder's columns grow by what their texts need, and one
// row per price (totals of seven digits, "NSDQ +3") and the volume column
// need more room than today's ladder. [rows, volume at price, width at
// step 0, 1, 2]
const LAYOUT_WIDTHS = [
  ['per_exchange', false, [MINIMUM_WINDOW_SIZE.width, 640, 720]],
  ['per_price', false, [640, 740, 840]],
  ['per_exchange', true, [660, 760, 840]],
  ['per_price', true, [740, 840, 960]],
];

// Widths from `least` up to the widest window tested, the initial one among them
function widthsFrom(least) {
  return [...new Set([least, least + 20, Math.max(least, WINDOW_SIZE.width), 960])].sort((a, b) => a - b);
}

test('at every text step, in both themes and every layout, the widest texts stay in their cells from the width they need up', async (t) => {
  const s = await openPage(t, { displayOptions: displayOptionsPayload({ large_size: 1 }) });
  const volumes = WIDEST_BOOK.bids.concat(WIDEST_BOOK.asks).map((l) => ({ price: l.price, bought: 999999, sold: 0, between: 0 }));
  await s.fire('depth-update', { ...WIDEST_BOOK, grouping: 5, volume_at_price: volumes });
  await s.deliver(Array.from({ length: 200 }, () => ['trade-update', WIDEST_PRINT]));
  for (const theme of ['default', 'high-contrast']) {
    for (const step of [0, 1, 2]) {
      for (const [rows, volumeAtPrice, leastWidths] of LAYOUT_WIDTHS) {
        await s.fire('view', viewPayload({ theme, text_step: step, rows, volume_at_price: volumeAtPrice, tas_min_size: 500 }));
        for (const width of widthsFrom(leastWidths[step])) {
          await s.page.setViewportSize({ width, height: WINDOW_SIZE.height });
          assert.deepEqual(await misplacedTexts(s, MIN_GAP_PX), [], `${theme}, step ${step}, ${rows}${volumeAtPrice ? ', volume at price' : ''}, ${width} px`);
        }
      }
    }
  }
});

// A book below 1.00, whose zones the header names to the hundredth of a
// cent ("Bid \u00d70.0005"): the longest header texts
const subDollarSide = (from) => Array.from({ length: LEVELS }, (_, i) =>
  level(Math.round((from - i / 10000) * 10000) / 10000, EXCHANGES.map((name) => [name, 999999])));
const SUB_DOLLAR_BOOK = depthPayload({
  bids: subDollarSide(0.9998), asks: subDollarSide(0.9999), best_bid: 0.9998, best_ask: 0.9999, spread: 0.0001,
});

test('a zone named to the hundredth of a cent keeps the header on one line in its cells, at every text step, theme and layout', async (t) => {
  const s = await openPage(t, { displayOptions: displayOptionsPayload({ large_size: 1 }) });
  const volumes = SUB_DOLLAR_BOOK.bids.concat(SUB_DOLLAR_BOOK.asks).map((l) => ({ price: l.price, bought: 999999, sold: 0, between: 0 }));
  await s.fire('depth-update', { ...SUB_DOLLAR_BOOK, grouping: 5, volume_at_price: volumes });
  const header = await s.page.evaluate(() => [...document.querySelectorAll('#book-fixed-table th')].map((c) => c.textContent));
  assert.deepEqual([header[2], header.at(-3)], ['Bid \u00d70.0005', 'Ask \u00d70.0005']);
  for (const theme of ['default', 'high-contrast']) {
    for (const step of [0, 1, 2]) {
      for (const [rows, volumeAtPrice, leastWidths] of LAYOUT_WIDTHS) {
        await s.fire('view', viewPayload({ theme, text_step: step, rows, volume_at_price: volumeAtPrice }));
        for (const width of widthsFrom(leastWidths[step])) {
          await s.page.setViewportSize({ width, height: WINDOW_SIZE.height });
          assert.deepEqual(await misplacedTexts(s, MIN_GAP_PX), [], `${theme}, step ${step}, ${rows}${volumeAtPrice ? ', volume at price' : ''}, ${width} px`);
        }
      }
    }
  }
});
