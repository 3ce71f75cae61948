// The price ladder drawn from "depth-update": one row per exchange of the
// wider side of each level, six colour classes repeating down the ladder,
// prices on a level's first row only, "L1" for an unnamed exchange, and rows
// reused from one update to the next with only changed cells rewritten.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from '../harness/browser.js';
import { depthPayload, level } from '../harness/payloads.js';

const openPage = pageSuite({ before, after });

// Every row of the ladder: its class and its seven cells as [text, class].
function readLadder(session) {
  return session.page.evaluate(() => [...document.querySelectorAll('#book-body tr')].map((row) => ({
    rowClass: row.className,
    cells: [...row.children].map((cell) => [cell.textContent, cell.className]),
    tags: [...row.children].map((cell) => cell.tagName),
  })));
}

const SEP = '\u2502';
const row = (rowClass, bidSize, bidExch, bidPrice, askPrice, askExch, askSize) => ({
  rowClass,
  cells: [[bidSize, 'bid-size'], [bidExch, ''], [bidPrice, 'bid-price'], [SEP, ''], [askPrice, 'ask-price'], [askExch, ''], [askSize, 'ask-size']],
  tags: Array(7).fill('TD'),
});

test('a level takes as many rows as its wider side; prices stand on the first row', async (t) => {
  const s = await openPage(t);
  await s.fire('depth-update', depthPayload({
    bids: [level(12.5, [['NSDQ', 300], ['ARCA', 200], ['EDGX', 100]]), level(12.49, [['IEX', 50]])],
    asks: [level(12.51, [['BATS', 350]]), level(12.52, [['NSDQ', 70], ['MEMX', 60]])],
  }));
  assert.deepEqual(await readLadder(s), [
    row('price-color-0', '300', 'NSDQ', '12.50', '12.51', 'BATS', '350'),
    row('price-color-0', '200', 'ARCA', '', '', '', ''),
    row('price-color-0', '100', 'EDGX', '', '', '', ''),
    row('price-color-1', '50', 'IEX', '12.49', '12.52', 'NSDQ', '70'),
    row('price-color-1', '', '', '', '', 'MEMX', '60'),
  ]);
});

// [case, bids, asks, expected rows per level]
const SUB_ROW_CASES = [
  ['three bid exchanges, one ask', [level(1, [['A', 1], ['B', 1], ['C', 1]])], [level(2, [['D', 1]])], [3]],
  ['one bid, four ask exchanges', [level(1, [['A', 1]])], [level(2, [['A', 1], ['B', 1], ['C', 1], ['D', 1]])], [4]],
  ['no exchange entries on either side', [level(1, [])], [level(2, [])], [1]],
  ['bid side only', [level(1, [['A', 1], ['B', 1]])], [], [2]],
  ['ask side only', [], [level(2, [['A', 1]]), level(3, [['A', 1], ['B', 1]])], [1, 2]],
  ['longer bid list', [level(3, [['A', 1]]), level(2, [['A', 1]]), level(1, [['A', 1], ['B', 1]])], [level(4, [['A', 1]])], [1, 1, 2]],
];

test('sub-row counts per level', async (t) => {
  const s = await openPage(t);
  for (const [name, bids, asks, perLevel] of SUB_ROW_CASES) {
    await s.fire('depth-update', depthPayload({ bids, asks }));
    const classes = (await readLadder(s)).map((r) => r.rowClass);
    const expected = perLevel.flatMap((count, i) => Array(count).fill(`price-color-${i}`));
    assert.deepEqual(classes, expected, name);
  }
});

test('a level with no exchanges still shows its prices on one row', async (t) => {
  const s = await openPage(t);
  await s.fire('depth-update', depthPayload({ bids: [level(0.5, [])], asks: [level(0.51, [])] }));
  assert.deepEqual(await readLadder(s), [row('price-color-0', '', '', '0.5000', '0.5100', '', '')]);
});

test('colour classes repeat every six levels', async (t) => {
  const s = await openPage(t);
  const bids = Array.from({ length: 14 }, (_, i) => level(100 - i, [['NSDQ', i + 1]]));
  await s.fire('depth-update', depthPayload({ bids }));
  const classes = (await readLadder(s)).map((r) => r.rowClass);
  assert.deepEqual(classes, bids.map((_, i) => `price-color-${i % 6}`));
  assert.equal(classes[6], 'price-color-0');
  assert.equal(classes[13], 'price-color-1');
});

test('an exchange with an empty name shows L1', async (t) => {
  const s = await openPage(t);
  await s.fire('depth-update', depthPayload({
    bids: [level(10, [['', 100], ['ARCA', 50]])],
    asks: [level(10.01, [['', 20]])],
  }));
  assert.deepEqual(await readLadder(s), [
    row('price-color-0', '100', 'L1', '10.00', '10.01', 'L1', '20'),
    row('price-color-0', '50', 'ARCA', '', '', '', ''),
  ]);
});

test('empty ask cells of extra rows keep the level colour', async (t) => {
  const s = await openPage(t);
  await s.fire('depth-update', depthPayload({
    bids: [level(10, [['A', 1], ['B', 1], ['C', 1]])],
    asks: [level(10.01, [['D', 1]])],
  }));
  const backgrounds = await s.page.evaluate(() => [...document.querySelectorAll('#book-body tr')].map((r) =>
    [...r.cells].map((c) => getComputedStyle(c).backgroundColor)));
  assert.equal(backgrounds.length, 3);
  for (const cells of backgrounds) assert.deepEqual(cells, Array(7).fill('rgb(47, 151, 85)'));
});

// The mutations one "depth-update" causes inside the ladder's body.
function mutationsOf(s, payload) {
  return s.page.evaluate((p) => new Promise((resolve) => {
    const records = [];
    const observer = new MutationObserver((list) => records.push(...list));
    observer.observe(document.getElementById('book-body'), { childList: true, subtree: true, characterData: true, attributes: true });
    window.__stub.fire('depth-update', p);
    queueMicrotask(() => {
      observer.disconnect();
      resolve(records.map((r) => ({
        type: r.type,
        target: r.target.id || r.target.nodeName,
        added: [...r.addedNodes].map((n) => n.nodeName),
        removed: [...r.removedNodes].map((n) => n.nodeName),
      })));
    });
  }), payload);
}

test('an update rewrites only the cells that changed, reusing rows; an empty pair of lists empties it', async (t) => {
  const s = await openPage(t);
  const book = depthPayload({ bids: [level(10, [['A', 1]]), level(9, [['B', 2]])], asks: [level(11, [['C', 3]])] });
  await s.fire('depth-update', book);
  assert.equal((await readLadder(s)).length, 2);
  // The same book again changes nothing on the page
  assert.deepEqual(await mutationsOf(s, book), []);
  // One level less: the first row is rewritten in place, the second dropped, none added
  const mutations = await mutationsOf(s, depthPayload({ bids: [level(8, [['D', 5]])], asks: [] }));
  assert.deepEqual(mutations.filter((m) => m.target === 'book-body'), [{ type: 'childList', target: 'book-body', added: [], removed: ['TR'] }]);
  assert.ok(mutations.every((m) => !m.added.includes('TR')), JSON.stringify(mutations));
  // Rewritten cells keep their text nodes: only the nodes' data changes
  const inRows = mutations.filter((m) => m.target !== 'book-body');
  assert.ok(inRows.length > 0 && inRows.every((m) => m.type === 'characterData'), JSON.stringify(inRows));
  assert.deepEqual(await readLadder(s), [row('price-color-0', '5', 'D', '8.00', '', '', '')]);
  // Growing again adds rows after the reused one
  await s.fire('depth-update', book);
  assert.deepEqual(await readLadder(s), [
    row('price-color-0', '1', 'A', '10.00', '11.00', 'C', '3'),
    row('price-color-1', '2', 'B', '9.00', '', '', ''),
  ]);
  await s.fire('depth-update', depthPayload({ bids: [], asks: [] }));
  assert.deepEqual(await readLadder(s), []);
});

test('a depth-update that repeats the last one leaves the whole page untouched', async (t) => {
  const s = await openPage(t);
  const book = depthPayload({
    bids: [level(12.5, [['NSDQ', 300]])], asks: [level(12.51, [['BATS', 400]])],
    best_bid: 12.5, best_ask: 12.51, spread: 0.01, update_count: 9, pressure: 1.2, pressure_z: -1.5,
    cumulative_delta: 2, upticks: 6, downticks: 1, total_volume: 1500, vwap: 12.4,
  });
  await s.fire('depth-update', book);
  const mutations = await s.page.evaluate((p) => new Promise((resolve) => {
    const records = [];
    const observer = new MutationObserver((list) => records.push(...list));
    observer.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
    window.__stub.fire('depth-update', p);
    queueMicrotask(() => {
      observer.disconnect();
      resolve(records.map((r) => `${r.type} ${r.target.id || r.target.parentNode?.id || r.target.nodeName}`));
    });
  }), book);
  assert.deepEqual(mutations, []);
  // A changed value is written into the text node it replaces
  await s.fire('depth-update', { ...book, update_count: 10 });
  assert.equal(await s.text('#update-count'), 'Updates: 10');
});

test('top of book and footer follow each update', async (t) => {
  const s = await openPage(t);
  await s.fire('depth-update', depthPayload({ best_bid: 12.5, best_ask: 12.515, spread: 0.015, update_count: 42 }));
  assert.deepEqual(
    [await s.text('#tob-bid'), await s.text('#tob-ask'), await s.text('#tob-spread'), await s.text('#spread-display'), await s.text('#update-count')],
    ['12.50', '12.52', '0.0150', 'Spread: $0.0150', 'Updates: 42'],
  );
  await s.fire('depth-update', depthPayload({ best_bid: 0.512, best_ask: null, spread: null, update_count: 43 }));
  assert.deepEqual(
    [await s.text('#tob-bid'), await s.text('#tob-ask'), await s.text('#tob-spread'), await s.text('#spread-display'), await s.text('#update-count')],
    ['0.5120', '--', '--', 'Spread: --', 'Updates: 43'],
  );
});
