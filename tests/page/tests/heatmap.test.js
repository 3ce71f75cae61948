// The depth heatmap: opened and closed by `h` and the tool bar through the
// view, a range drawn with each size the colour of its place on the scale
// and the background where nothing rested, prints as circles at their
// price and moment, the positions kept through zoom, scroll and
// re-centring, and a click asking to rewind to the moment under it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from '../harness/browser.js';
import { heatmapColumn, heatmapColumns, heatmapPrint, viewPayload } from '../harness/payloads.js';

const openPage = pageSuite({ before, after });

const OPEN_VIEW = viewPayload({ heatmap: true, heatmap_width: 360 });
// The live column: the newest bucket, 10.00 x 10.02, nothing resting in it
const LIVE_T = 600000;
const liveColumn = (t_ms, bid = 10.0, ask = 10.02) => heatmapColumn({ t_ms, bid, ask, low: bid - 2.56, rows: 512 });
const LOW = 9.8;
const ROWS = 60;
// Two levels kept 20 s before the live column: a small bid at 9.95 and a
// large one at 9.90, in as many cells each, so the small one sits at the
// middle of the percentile scale and the large one at its top.
const RESTING_FROM = LIVE_T - 20000;
const RESTING_TO = LIVE_T - 10000;
const PRINT = { t_ms: LIVE_T - 15000, price: 9.93, size: 800, side: 'buy' };

function range(columnMs = 100) {
  const columns = [];
  for (let t = RESTING_FROM; t < RESTING_TO; t += columnMs) {
    columns.push(heatmapColumn({ t_ms: t, bid: 9.99, ask: 10.01, low: LOW, rows: ROWS, sizes: { 9.95: 300, '9.90': 6000 } }));
  }
  return heatmapColumns({ column_ms: columnMs, columns, prints: [heatmapPrint(PRINT)] });
}

// The canvas's geometry as the page lays it out: the right edge at the
// live column's end, the middle row at the live mid (10.01 is row 1001).
async function canvasSize(s) {
  return s.page.evaluate(() => {
    const canvas = document.getElementById('heatmap-canvas');
    return { width: canvas.width, height: canvas.height };
  });
}

function position({ width, height }, { t, price, columnMs = 100, right = LIVE_T + 100, centre = 1001, pxPerRow = 1 }) {
  const x = Math.floor(width - (right - t) / columnMs);
  const row = Math.round(price / 0.01);
  const y = Math.floor(height / 2) - (row - centre + 1) * pxPerRow;
  return { x, y };
}

const pixel = (s, id, x, y) => s.page.evaluate(([canvasId, px, py]) => [
  ...document.getElementById(canvasId).getContext('2d').getImageData(px, py, 1, 1).data,
], [id, x, y]);

const legendColour = (s, index) => pixel(s, 'heatmap-legend-bar', index, 0);

const drawn = (s) => s.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

// A page with the panel open, the range answered and one live column heard.
async function openWithRange(t, { rangeResponse = { result: range() }, ...options } = {}) {
  const s = await openPage(t, { view: OPEN_VIEW, responses: { heatmap_range: rangeResponse }, ...options });
  await s.page.waitForFunction(() => !document.getElementById('heatmap').hidden);
  await s.fire('heatmap-columns', heatmapColumns({ columns: [liveColumn(LIVE_T)] }));
  await s.flush();
  await drawn(s);
  return s;
}

const EMPTY = [11, 11, 20, 255];

test('h and the Heatmap button ask to open and close the panel; never while typing', async (t) => {
  const s = await openPage(t);
  assert.equal(await s.page.locator('#heatmap').isHidden(), true);
  await s.respond('set_view', { result: OPEN_VIEW });
  await s.page.locator('#book-container').click();
  await s.page.keyboard.press('h');
  await s.page.waitForFunction(() => !document.getElementById('heatmap').hidden);
  assert.deepEqual((await s.calls('set_view')).map((c) => c.args), [{ heatmap: true }]);
  assert.equal(await s.page.getAttribute('#heatmap-button', 'aria-pressed'), 'true');
  assert.equal(Math.round(await s.page.locator('#heatmap').evaluate((e) => e.getBoundingClientRect().width)), 360);
  await s.page.locator('#symbol-input').click();
  await s.page.keyboard.press('h');
  await s.flush();
  assert.equal((await s.calls('set_view')).length, 1, 'h types into the symbol box');
  await s.respond('set_view', { result: viewPayload({ heatmap: false }) });
  await s.page.click('#heatmap-button');
  await s.page.waitForFunction(() => document.getElementById('heatmap').hidden);
  assert.deepEqual((await s.calls('set_view')).map((c) => c.args), [{ heatmap: true }, { heatmap: false }]);
  const keys = await s.page.evaluate(() => window.__stub.calls.map((c) => c.command).filter((c) => c.startsWith('heatmap')));
  assert.deepEqual(keys, [], 'closed, nothing is asked of the back end');
});

test('the range is asked for the view and drawn in the colour of each size on the scale', async (t) => {
  const s = await openWithRange(t);
  const [call] = await s.calls('heatmap_range');
  assert.equal(call.args.column_ms, 100);
  assert.equal(call.args.to_ms, LIVE_T, 'up to the first live column');
  assert.ok(call.args.from_ms <= LIVE_T - 359 * 100);
  assert.ok(call.args.price_low < 9.9 && call.args.price_high > 10.1, JSON.stringify(call.args));
  await s.page.waitForFunction(() => document.getElementById('heatmap-legend-high').textContent !== '');
  const size = await canvasSize(s);
  const at = (price, t_ms) => position(size, { t: t_ms, price });
  const cases = [
    ['the large bid: the top of the scale', at(9.9, RESTING_FROM + 5000), await legendColour(s, 255)],
    ['the small bid: the middle of the scale', at(9.95, RESTING_FROM + 5000), await legendColour(s, 128)],
    ['the first column of the small bid', at(9.95, RESTING_FROM), await legendColour(s, 128)],
    ['nothing rested between them', at(9.92, RESTING_FROM + 5000), EMPTY],
    ['nothing rested after the levels went', at(9.9, RESTING_TO + 1000), EMPTY],
    ['nothing rested before they came', at(9.9, RESTING_FROM - 100), EMPTY],
  ];
  for (const [name, { x, y }, colour] of cases) assert.deepEqual(await pixel(s, 'heatmap-canvas', x, y), colour, name);
});

test('a print is a circle at its price and moment, coloured by its side', async (t) => {
  const s = await openWithRange(t);
  await s.page.waitForFunction(() => document.getElementById('heatmap-legend-high').textContent !== '');
  const size = await canvasSize(s);
  const centre = position(size, { t: PRINT.t_ms, price: PRINT.price });
  const [r, g, b, a] = await pixel(s, 'heatmap-overlay', centre.x, centre.y);
  assert.ok(a > 150, 'drawn at its centre');
  assert.ok(g > r && g > b, `bought at the ask: the buy colour ${[r, g, b]}`);
  const away = await pixel(s, 'heatmap-overlay', centre.x - 20, centre.y);
  assert.equal(away[3], 0, 'nothing drawn a little before it');
});

test('hovering a cell names its price, resting size and prints', async (t) => {
  const s = await openWithRange(t);
  await s.page.waitForFunction(() => document.getElementById('heatmap-legend-high').textContent !== '');
  const size = await canvasSize(s);
  const box = await s.page.locator('#heatmap-overlay').boundingBox();
  // [the cell, its price text, its size text, its prints text]
  const cases = [
    [{ t: RESTING_FROM + 2000, price: 9.9 }, '9.90', /^rested 6K$/, 'no prints'],
    [{ t: RESTING_FROM + 2000, price: 10.0 }, '10.00', /^rested 0$/, 'no prints'],
    [{ t: PRINT.t_ms, price: PRINT.price }, '9.93', /^rested 0$/, '1 print 800'],
  ];
  for (const [cell, price, rested, prints] of cases) {
    const { x, y } = position(size, cell);
    await s.page.mouse.move(box.x + x + 0.5, box.y + y + 0.5);
    await s.page.waitForFunction((p) => document.getElementById('heatmap-hover').textContent.startsWith(p + ' '), price);
    const parts = (await s.text('#heatmap-hover')).split(' \u00b7 ');
    assert.equal(parts.length, 4, parts.join(' | '));
    assert.match(parts[2], rested, `${price}: ${parts.join(' | ')}`);
    assert.equal(parts[3], prints, `${price}: ${parts.join(' | ')}`);
  }
});

test('zoomed out and in again and back to live, the range asked reaches the live edge', async (t) => {
  const s = await openWithRange(t);
  const [first] = await s.calls('heatmap_range');
  assert.equal(first.args.to_ms, LIVE_T, 'live: up to the first live column');
  const box = await s.page.locator('#heatmap-overlay').boundingBox();
  // Near the right edge (the panel's drag edge lies over the last pixels)
  await s.page.mouse.move(box.x + box.width - 20, box.y + 20);
  await s.page.mouse.wheel(0, 100);
  await drawn(s);
  assert.equal((await s.calls('heatmap_range')).at(-1).args.column_ms, 200, 'zoomed out');
  await s.page.mouse.wheel(0, -100);
  await s.page.mouse.dblclick(box.x + box.width - 20, box.y + 20);
  await drawn(s);
  const last = (await s.calls('heatmap_range')).at(-1);
  assert.equal(last.args.column_ms, 100);
  assert.equal(last.args.to_ms, LIVE_T + 100, 'the live column dropped at the finer step is asked for');
});

// The range's best bid (9.99) and ask (10.01) as Shift+wheel makes the rows
// taller: each line on the outer pixel row of its own price row, the rest
// of that row and the rows beside it left to the cells.
test('the best bid and ask lines lie on the outer edge of their rows at every row height', async (t) => {
  const s = await openWithRange(t);
  await s.page.waitForFunction(() => document.getElementById('heatmap-legend-high').textContent !== '');
  const size = await canvasSize(s);
  const lineColours = await s.page.evaluate(() => {
    const probe = document.createElement('canvas').getContext('2d');
    const style = getComputedStyle(document.getElementById('heatmap'));
    return ['--heatmap-bid-line', '--heatmap-ask-line'].map((name) => {
      probe.fillStyle = style.getPropertyValue(name).trim();
      probe.fillRect(0, 0, 1, 1);
      return [...probe.getImageData(0, 0, 1, 1).data];
    });
  });
  const box = await s.page.locator('#heatmap-overlay').boundingBox();
  const t_ms = RESTING_FROM + 2000;
  // [wheel steps with Shift held before the case, pixels per row then]
  for (const [steps, pxPerRow] of [[0, 1], [1, 2], [3, 6]]) {
    await s.page.mouse.move(box.x + 10, box.y + 10);
    await s.page.keyboard.down('Shift');
    for (let i = 0; i < steps; i++) await s.page.mouse.wheel(0, -100);
    await s.page.keyboard.up('Shift');
    await drawn(s);
    const top = (price) => position(size, { t: t_ms, price, pxPerRow });
    const bottom = (price) => ({ ...top(price), y: top(price).y + pxPerRow - 1 });
    const cases = [
      ['the bid line: the bid row\'s bottom pixel', bottom(9.99), lineColours[0]],
      ['the ask line: the ask row\'s top pixel', top(10.01), lineColours[1]],
      ['the row below the bid', top(9.98), null],
      ['the row above the ask', bottom(10.02), null],
      ['the row between them', top(10.0), null],
      ['the row between them, its bottom', bottom(10.0), null],
    ];
    if (pxPerRow > 1) {
      cases.push(['the rest of the bid row', top(9.99), null], ['the rest of the ask row', bottom(10.01), null]);
    }
    for (const [name, { x, y }, colour] of cases) {
      const [r, g, b, a] = await pixel(s, 'heatmap-overlay', x, y);
      if (colour === null) assert.equal(a, 0, `${pxPerRow} px a row: ${name} is left to the cells`);
      else assert.deepEqual([r, g, b, a], colour, `${pxPerRow} px a row: ${name}`);
    }
  }
});

// The large bid's first column under the pointer: after each step it must
// still be drawn under the same pixel.
async function largeBidAt(s, x, y) {
  const colour = await pixel(s, 'heatmap-canvas', x, y);
  return colour.join() === (await legendColour(s, 255)).join();
}

test('zoom, scroll and re-centring keep the cells at their price and moment', async (t) => {
  const s = await openWithRange(t, { rangeResponse: { hold: true } });
  await s.settle('heatmap_range', { result: range() });
  await s.page.waitForFunction(() => document.getElementById('heatmap-legend-high').textContent !== '');
  await drawn(s);
  const size = await canvasSize(s);
  const first = position(size, { t: RESTING_FROM, price: 9.9 });
  assert.ok(await largeBidAt(s, first.x, first.y), 'drawn where it rested');
  const box = await s.page.locator('#heatmap-overlay').boundingBox();
  // A drag of 100 px to the right scrolls 10 s back: the cell moves with it.
  await s.page.mouse.move(box.x + 100, box.y + 20);
  await s.page.mouse.down();
  await s.page.mouse.move(box.x + 150, box.y + 20);
  await s.page.mouse.move(box.x + 200, box.y + 20);
  await s.page.mouse.up();
  await drawn(s);
  assert.ok(await largeBidAt(s, first.x + 100, first.y), 'scrolled with the drag');
  assert.equal(await largeBidAt(s, first.x, first.y), false, 'no longer where it was');
  assert.equal((await s.calls('rewind')).length, 0, 'a drag does not rewind');
  assert.equal((await s.calls('heatmap_range')).length, 2, 'the span scrolled to is asked for');
  await s.settle('heatmap_range', { result: range() });
  // The wheel over the cell: twice as coarse, the cell stays under the
  // pointer, drawn at once from the finer columns while the range is asked for.
  const under = { x: first.x + 100 + 40, y: first.y };
  await s.page.mouse.move(box.x + under.x + 0.5, box.y + under.y + 0.5);
  await s.page.mouse.wheel(0, 100);
  await drawn(s);
  const coarse = (await s.calls('heatmap_range')).at(-1);
  assert.equal(coarse.args.column_ms, 200);
  assert.ok(await largeBidAt(s, under.x, under.y), 'the moment under the pointer stays there');
  await s.settle('heatmap_range', { result: range(200) });
  await drawn(s);
  assert.ok(await largeBidAt(s, under.x, under.y), 'and stays there with the coarser range drawn');
  // A double click: the live edge again, at 200 ms a column
  await s.page.mouse.dblclick(box.x + 10, box.y + 10);
  await drawn(s);
  const live = position(size, { t: RESTING_FROM, price: 9.9, columnMs: 200, right: LIVE_T + 200 });
  assert.ok(await largeBidAt(s, live.x, live.y), 'live again: the right edge is the live edge');
  assert.equal(await largeBidAt(s, live.x - 1, live.y), false, 'live again: nothing before it came');
  // The mid moves inside the middle half: the picture stays; past it: the
  // picture centres on it again and the cell follows its price.
  const quarter = Math.floor(size.height / 4);
  const midMoves = [[quarter - 8, 0], [quarter + 8, quarter + 8]];
  for (const [rows, shift] of midMoves) {
    const bid = Number((10.0 + rows / 100).toFixed(2));
    await s.fire('heatmap-columns', heatmapColumns({ columns: [liveColumn(LIVE_T + 100, bid, Number((bid + 0.02).toFixed(2)))] }));
    await drawn(s);
    assert.ok(await largeBidAt(s, live.x, live.y + shift), `mid up ${rows} rows: the cell ${shift} px lower`);
    assert.equal(await largeBidAt(s, live.x - 1, live.y + shift), false, `mid up ${rows} rows: nothing before it came`);
  }
});

test('a click asks to rewind to the moment under the pointer, and the moment is marked', async (t) => {
  const s = await openWithRange(t);
  const size = await canvasSize(s);
  const box = await s.page.locator('#heatmap-overlay').boundingBox();
  const x = size.width - 100;
  await s.respond('rewind', { result: { at_ms: LIVE_T + 100 - 9950, start_ms: 0, now_ms: LIVE_T + 100 } });
  await s.page.mouse.click(box.x + x + 0.5, box.y + 30);
  await s.flush();
  const wanted = Math.round(LIVE_T + 100 - (size.width - (x + 0.5)) * 100);
  assert.deepEqual((await s.calls('rewind')).map((c) => c.args), [{ at_ms: wanted }]);
  await s.fire('rewind-view', { at_ms: wanted, start_ms: 0, now_ms: LIVE_T + 100, depth: null, trades: [] });
  await drawn(s);
  const [r, g, b, a] = await pixel(s, 'heatmap-overlay', x, 5);
  assert.deepEqual([r, g, b, a], [255, 140, 0, 255], 'a line at the moment rewound to');
  await s.page.keyboard.press('Escape');
  await drawn(s);
  assert.equal((await pixel(s, 'heatmap-overlay', x, 5))[3], 0, 'gone when live again');
});
