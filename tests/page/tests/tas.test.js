// Time & Sales: newest trade first, direction against the previous trade,
// the 200-row cap, and the reset on connect and at a new stream's
// connection-status.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from '../harness/browser.js';
import { connectionStatus, depthPayload, statePayload, tradePayload } from '../harness/payloads.js';

const openPage = pageSuite({ before, after });

function readTrades(session) {
  return session.page.evaluate(() => [...document.querySelectorAll('#tas-body tr')].map((row) => ({
    rowClass: row.className,
    cells: [...row.children].map((cell) => [cell.textContent, cell.className]),
  })));
}

const shown = (direction, time, price, size, exchange) => ({
  rowClass: direction,
  cells: [[time, ''], [price, direction], [size, direction], [exchange, '']],
});

test('trade direction follows the previous trade price; newest on top', async (t) => {
  const s = await openPage(t);
  // [time, price, expected direction, price as shown]
  const trades = [
    ['09:30:00', 10, 'tas-flat', '10.00'],    // no previous trade
    ['09:30:01', 10, 'tas-flat', '10.00'],    // same price
    ['09:30:02', 10.01, 'tas-up', '10.01'],
    ['09:30:03', 10.005, 'tas-down', '10.01'],   // exact value 10.00500000000000078...
    ['09:30:04', 10.005, 'tas-flat', '10.01'],
    ['09:30:05', 0.5, 'tas-down', '0.5000'],
  ];
  for (const [time, price] of trades) await s.fire('trade-update', tradePayload({ time, price, size: 100, exchange: 'ARCA' }));
  const rows = await readTrades(s);
  const expected = trades.map(([time, , direction, priceText]) => shown(direction, time, priceText, '100', 'ARCA')).reverse();
  assert.deepEqual(rows, expected);
});

test('up and down rows are tinted, flat rows are not', async (t) => {
  const s = await openPage(t);
  for (const price of [10, 11, 9, 9]) await s.fire('trade-update', tradePayload({ price }));
  const backgrounds = await s.page.evaluate(() => [...document.querySelectorAll('#tas-body tr')].map((row) =>
    [getComputedStyle(row.cells[0]).backgroundColor, getComputedStyle(row.cells[1]).color]));
  assert.deepEqual(backgrounds, [
    ['rgba(0, 0, 0, 0)', 'rgb(236, 236, 236)'],
    ['rgba(220, 50, 50, 0.4)', 'rgb(220, 50, 50)'],
    ['rgba(0, 200, 80, 0.4)', 'rgb(0, 200, 80)'],
    ['rgba(0, 0, 0, 0)', 'rgb(236, 236, 236)'],
  ]);
});

test('an absent or empty exchange leaves its cell empty; the time is shown as sent', async (t) => {
  const s = await openPage(t);
  await s.fire('trade-update', { time: '2024-01-02 09:30:00.123', price: 5, size: 7, exchange: '' });
  await s.fire('trade-update', { time: '20240102  09:30:01', price: 5, size: 8 });
  assert.deepEqual(await readTrades(s), [
    shown('tas-flat', '20240102  09:30:01', '5.00', '8', ''),
    shown('tas-flat', '2024-01-02 09:30:00.123', '5.00', '7', ''),
  ]);
});

test('Time & Sales keeps the newest 200 trades', async (t) => {
  const s = await openPage(t);
  const trade = (i) => ({ time: `t${i}`, price: 10, size: i, exchange: 'X' });
  const seen = [];
  let fired = 0;
  for (const upTo of [199, 200, 201, 205]) {
    await s.deliver(Array.from({ length: upTo - fired }, (_, i) => ['trade-update', trade(fired + i + 1)]));
    fired = upTo;
    seen.push(await s.page.evaluate(() => document.getElementById('tas-body').rows.length));
  }
  const ends = await s.page.evaluate(() => {
    const rows = document.getElementById('tas-body').rows;
    return [rows[0].cells[0].textContent, rows[rows.length - 1].cells[0].textContent];
  });
  assert.deepEqual({ seen, ends }, { seen: [199, 200, 200, 200], ends: ['t205', 't6'] });
});

test('connecting empties Time & Sales and the next trade is flat', async (t) => {
  const s = await openPage(t);
  await s.fire('trade-update', tradePayload({ price: 10 }));
  await s.fire('trade-update', tradePayload({ price: 11 }));
  await s.page.fill('#symbol-input', 'ABAT');
  await s.page.press('#symbol-input', 'Enter');
  assert.deepEqual(await readTrades(s), []);
  await s.fire('trade-update', tradePayload({ price: 12, time: 'after' }));
  assert.deepEqual(await readTrades(s), [shown('tas-flat', 'after', '12.00', '100', 'NSDQ')]);
});

// Prints that came in one delivery leave Time & Sales exactly as the same
// prints taken one at a time and drawn into new rows: rows, order,
// directions, large-print marks and the cap, whatever the batch's size and
// whatever was drawn before (in draws of up to 97, so that rows are reused
// across draws). Once 200 rows exist no row is created: every row after the
// batch is one that was there before it.
test('a delivery of many prints shows what the same prints one by one show, in the rows it had', async (t) => {
  const s = await openPage(t);
  // Every 13th print is large against the 100 to 106 around it
  const size = (n) => (n % 13 === 0 ? 5000 : 100 + (n % 7));
  const prints = (from, count) => Array.from({ length: count }, (_, i) => tradePayload({
    time: `t${from + i}`, price: 10 + ((from + i) * 7 % 5) * 0.01, size: size(from + i), exchange: 'X',
  }));
  const cases = [[0, 1], [0, 199], [0, 200], [0, 201], [0, 450], [3, 2], [150, 60], [199, 1], [200, 1], [260, 199], [450, 450]];
  for (const [before, batch] of cases) {
    await s.page.fill('#symbol-input', 'ABAT');
    await s.page.press('#symbol-input', 'Enter');  // connecting empties Time & Sales
    const earlier = prints(1, before);
    for (let i = 0; i < earlier.length; i += 97) await s.deliver(earlier.slice(i, i + 97).map((trade) => ['trade-update', trade]));
    await s.page.evaluate(() => { window.rowsBefore = new Set(document.getElementById('tas-body').rows); });
    await s.deliver(prints(before + 1, batch).map((trade) => ['trade-update', trade]));
    const delivered = await readTrades(s);
    const fresh = await s.page.evaluate(() => [...document.getElementById('tas-body').rows].filter((row) => !window.rowsBefore.has(row)).length);
    assert.equal(fresh, Math.min(before + batch, 200) - Math.min(before, 200), `rows created for ${batch} after ${before}`);

    await s.page.fill('#symbol-input', 'ABAT');
    await s.page.press('#symbol-input', 'Enter');
    await s.page.evaluate((all) => { for (const trade of all) window.__stub.fire('trade-update', trade); },
      prints(1, before + batch));
    await s.printsDrawn();
    assert.deepEqual(delivered, await readTrades(s), `${before} shown, then ${batch} in one delivery`);
    assert.equal(delivered.length, Math.min(before + batch, 200));
    // Each print of 5000 comes after more than ten of about 100: all large, no other
    for (const row of delivered) assert.equal(row.rowClass.endsWith(' size-large'), row.cells[2][0] === '5000', row.cells[0][0]);
  }
});

// The paint budget, under the page's fake clock: a print after a quiet
// spell is drawn at once; prints within TAS_DRAW_INTERVAL_MS (50 ms) of a
// draw wait for the next one, which takes them all in one insertion; a new
// stream drops prints still waiting.
test('Time & Sales is drawn at once after a quiet spell and at most once every 50 ms in a burst', async (t) => {
  const s = await openPage(t, { fakeClock: true });
  const times = () => s.page.evaluate(() => [...document.getElementById('tas-body').rows].map((row) => row.cells[0].textContent));
  const busy = () => s.page.evaluate(() => document.getElementById('tas-body').getAttribute('aria-busy'));
  const fire = (time) => s.page.evaluate((p) => window.__stub.fire('trade-update', p), tradePayload({ time }));
  await s.page.evaluate(() => {
    window.insertions = 0;
    new MutationObserver((records) => { window.insertions += records.filter((r) => r.addedNodes.length > 0).length; })
      .observe(document.getElementById('tas-body'), { childList: true });
  });
  await fire('a');
  assert.deepEqual([await times(), await busy()], [['a'], null]);
  for (const time of ['b', 'c', 'd']) await fire(time);
  assert.deepEqual([await times(), await busy()], [['a'], 'true']);
  await s.page.clock.runFor(49);
  assert.deepEqual(await times(), ['a']);
  await s.page.clock.runFor(1);
  assert.deepEqual([await times(), await busy()], [['d', 'c', 'b', 'a'], null]);
  assert.equal(await s.page.evaluate(() => window.insertions), 2);
  // Quiet for 50 ms: the next print is drawn at once
  await s.page.clock.runFor(50);
  await fire('e');
  assert.deepEqual(await times(), ['e', 'd', 'c', 'b', 'a']);
  // Waiting prints of the old stream are never drawn
  await fire('f');
  await s.fire('connection-status', connectionStatus(true, 'MSFT'));
  await s.page.clock.runFor(100);
  assert.deepEqual([await times(), await busy()], [[], null]);
});

test('events inside one delivery keep their order', async (t) => {
  const s = await openPage(t);
  await s.deliver([
    ['connection-status', { connected: true, symbol: 'ABAT', ibkr_rows: 10 }],
    ['trade-update', tradePayload({ time: 'a', price: 10 })],
    ['trade-update', tradePayload({ time: 'b', price: 11 })],
    ['connection-status', { connected: false, symbol: 'ABAT', ibkr_rows: 10 }],
    ['feed-health', { state: 'off', book_age_s: null }],
    ['trade-update', tradePayload({ time: 'c', price: 9 })],
    ['connection-status', { connected: true, symbol: 'BBB', ibkr_rows: 10 }],
    ['trade-update', tradePayload({ time: 'd', price: 8 })],
    ['trade-update', tradePayload({ time: 'e', price: 9 })],
  ]);
  // The last status wins; it came after a to c (gone with the old stream,
  // and d is flat) and before d and e, which are in their order.
  assert.equal(await s.page.textContent('#status-text'), 'BBB');
  assert.deepEqual((await readTrades(s)).map((row) => [row.cells[0][0], row.rowClass]),
    [['e', 'tas-up'], ['d', 'tas-flat']]);
});

// [case, how the old stream ends before its last prints reach the page]
const NEW_STREAM_CASES = [
  ['Connect in the page', async (s) => {
    await s.page.fill('#symbol-input', 'msft');
    await s.page.press('#symbol-input', 'Enter');
  }],
  ['a restart the page did not ask for (a settings save)', (s) => s.fire('connection-status', connectionStatus(false, 'ABAT'))],
  ['a start the page did not ask for (the command line)', async () => {}],
];

test('a new stream starts clean at its connection-status: prints of the old one that came late are gone, later ones shown', async (t) => {
  for (const [name, endOldStream] of NEW_STREAM_CASES) {
    await t.test(name, async (t) => {
      const s = await openPage(t, { state: statePayload({ symbol: 'ABAT', connected: true }) });
      await s.fire('depth-update', depthPayload({ pressure: 2 }));
      await s.deliver(Array.from({ length: 5 }, (_, i) => ['trade-update', tradePayload({ time: `old${i}`, price: 10 })]));
      await endOldStream(s);
      // Ten prints of 100 on their way: after them a print of 400 would be large
      await s.deliver(Array.from({ length: 10 }, (_, i) => ['trade-update', tradePayload({ time: `late${i}`, price: 11, size: 100 })]));
      await s.fire('connection-status', connectionStatus(true, 'MSFT'));
      assert.deepEqual(await readTrades(s), []);
      assert.equal(await s.text('#stat-pressure'), '--');
      await s.fire('trade-update', tradePayload({ time: 'new', price: 5, size: 400 }));
      assert.deepEqual(await readTrades(s), [shown('tas-flat', 'new', '5.00', '400', 'NSDQ')]);
    });
  }
});

test('a delivery of prints is inserted into Time & Sales in one step', async (t) => {
  const s = await openPage(t);
  await s.page.evaluate(() => {
    window.__tasMutations = [];
    new MutationObserver((records) => window.__tasMutations.push(...records.map((r) => r.addedNodes.length)))
      .observe(document.getElementById('tas-body'), { childList: true });
  });
  await s.deliver(Array.from({ length: 50 }, (_, i) => ['trade-update', tradePayload({ time: `t${i}` })]));
  assert.deepEqual(await s.page.evaluate(() => window.__tasMutations), [50]);
});
