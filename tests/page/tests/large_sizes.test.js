// Large orders on the ladder and large prints in Time & Sales: the median
// rule (4 x the median of the sizes shown, from 4 ladder rows and from 10
// listed prints), ties at the threshold, the rows the depth leaves shown, the
// 200 prints Time & Sales lists, marks that never change once a print is
// listed, and the trader's own threshold from get_display_options.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from '../harness/browser.js';
import { depthPayload, displayOptionsPayload, level, statePayload, tradePayload } from '../harness/payloads.js';

const openPage = pageSuite({ before, after });

// Every size shown on the ladder, side by side: [size text, marked] per side and row.
function readSizes(s) {
  return s.page.evaluate(() => [...document.querySelectorAll('#book-body tr')].map((row) => {
    const cell = (i) => [row.cells[i].textContent, row.cells[i].classList.contains('size-large')];
    return { bid: cell(0), ask: cell(6), classes: [row.cells[0].className, row.cells[6].className] };
  }));
}

// The sizes of one side as levels of one exchange each.
const side = (sizes, from) => sizes.map((size, i) => level(from + i * 0.01, [['NSDQ', size]]));
const book = (bids, asks) => depthPayload({ bids: side(bids, 10), asks: side(asks, 11) });

// The marked sizes of each side, best level first.
async function markedSizes(s) {
  const rows = await readSizes(s);
  const marked = (which) => rows.filter((r) => r[which][1]).map((r) => Number(r[which][0]));
  return { bids: marked('bid'), asks: marked('ask') };
}

// [case, bid sizes, ask sizes, marked bid sizes, marked ask sizes]
const LADDER_CASES = [
  // median 300, threshold 1200
  ['the worked example', [300, 500, 200, 5000], [100, 400, 300], [5000], []],
  // median of 100, 100, 100, 400 is 100: exactly the threshold is large
  ['a tie at exactly 4 x the median on the ask side', [100, 100], [100, 400], [], [400]],
  ['one below the threshold', [100, 100, 100, 399], [], [], []],
  ['three rows are too few, however large', [1], [100000, 1], [], []],
  ['four rows are enough', [10, 10, 10], [40], [], [40]],
  // median of an even count is the mean of the middle two: (200 + 400) / 2 = 300
  ['an even count takes the mean of the middle two', [100, 900, 1200], [100, 200, 400], [1200], []],
  ['both sides count together', [50, 50, 50], [50, 200, 199], [], [200]],
  ['nothing large in an even book', [100, 100, 100], [100, 100, 100], [], []],
  ['an empty ladder', [], [], [], []],
];

test('ladder thresholds: 4 x the median of every row shown, both sides, from 4 rows', async (t) => {
  const s = await openPage(t);
  // One page for all cases: each update works its marks out afresh.
  for (const [name, bids, asks, markedBids, markedAsks] of LADDER_CASES) {
    await s.fire('depth-update', book(bids, asks));
    assert.deepEqual(await markedSizes(s), { bids: markedBids, asks: markedAsks }, name);
  }
});

test('a row is one exchange entry: the median counts rows, not levels', async (t) => {
  const s = await openPage(t);
  // Levels of 2200 and 100 would be too few; rows 100, 100, 2000, 100 give a threshold of 400.
  await s.fire('depth-update', depthPayload({
    bids: [level(10, [['NSDQ', 100], ['ARCA', 100], ['EDGX', 2000]])],
    asks: [level(10.01, [['BATS', 100]])],
  }));
  assert.deepEqual(await readSizes(s), [
    { bid: ['100', false], ask: ['100', false], classes: ['bid-size', 'ask-size'] },
    { bid: ['100', false], ask: ['', false], classes: ['bid-size', 'ask-size'] },
    { bid: ['2000', true], ask: ['', false], classes: ['bid-size size-large', 'ask-size'] },
  ]);
});

test('sizes that are not numbers are neither counted nor marked', async (t) => {
  const s = await openPage(t);
  await s.fire('depth-update', depthPayload({
    bids: [level(10, [['A', 100], ['B', '5000'], ['C', null]])],
    asks: [level(10.01, [['D', 100], ['E', 100]])],
  }));
  assert.deepEqual(await markedSizes(s), { bids: [], asks: [] });
});

test('the median is of the rows the depth leaves shown', async (t) => {
  const s = await openPage(t, { state: statePayload({ depth: 11 }) });
  // Ten levels of 100 (one bid of 350), then an eleventh of fifty rows of 10 a side.
  const tens = Array.from({ length: 25 }, (_, i) => [`X${i}`, 10]);
  const bids = [level(10, [['A', 350]]), ...side(Array(9).fill(100), 9.9), level(9, tens)];
  const asks = [...side(Array(10).fill(100), 11), level(12, tens)];
  await s.fire('depth-update', depthPayload({ bids, asks }));
  // 70 rows, median 10: every 100 and the 350 are large
  const all = await markedSizes(s);
  assert.deepEqual([all.bids.length, all.asks.length], [10, 10]);
  // Ten levels left: median 100, threshold 400, nothing large
  await s.page.locator('#book-container').click();
  await s.page.keyboard.press('-');
  assert.deepEqual(await markedSizes(s), { bids: [], asks: [] });
  assert.equal((await readSizes(s)).length, 10);
});

// The row classes of Time & Sales, oldest first.
const printClasses = (s) => s.page.evaluate(() =>
  [...document.querySelectorAll('#tas-body tr')].map((row) => row.className).reverse());

const prints = (sizes) => sizes.map((size, i) => tradePayload({ time: `t${i}`, size, price: 10 }));
const markedAt = (count, indices) => Array.from({ length: count }, (_, i) => (indices.includes(i) ? 'tas-flat size-large' : 'tas-flat'));

// [case, print sizes in arrival order, indices of the marked prints]
const PRINT_CASES = [
  ['the worked example: ten of 100, then 900', [...Array(10).fill(100), 900], [10]],
  ['a tie at exactly 4 x the median', [...Array(10).fill(100), 400], [10]],
  ['one below the threshold', [...Array(10).fill(100), 399], []],
  // The ninth print has eight before it: too few. The tenth counts itself: median 100.
  ['nothing is marked before 10 are listed', [...Array(8).fill(100), 10000, 10000], [9]],
  // With the 2500 the median is 1000; without it, it would be 550 and 2500 large.
  ['the print itself counts towards the median', [...Array(5).fill(100), ...Array(5).fill(1000), 2500], []],
  // Marks stay as they were given: the 900 keeps its mark after the median
  // rises to 5000, and the 5000s are marked until the median passes 1250.
  ['a mark never changes', [...Array(10).fill(100), 900, ...Array(12).fill(5000)],
    [10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20]],
  // Eight sizes and the 400: too few, though eleven prints are listed
  ['prints without a number for a size are not counted', [...Array(8).fill(100), 'big', null, 400], []],
];

test('print thresholds: 4 x the median of the prints listed when one arrives, from 10 prints', async (t) => {
  for (const [name, sizes, marked] of PRINT_CASES) {
    await t.test(name, async (t) => {
      const s = await openPage(t);
      // One at a time, and again as one delivery: the marks are the same
      for (const trade of prints(sizes)) await s.fire('trade-update', trade);
      const oneByOne = await printClasses(s);
      assert.deepEqual(oneByOne, markedAt(sizes.length, marked));
      await s.page.fill('#symbol-input', 'ABAT');
      await s.page.press('#symbol-input', 'Enter');  // connecting empties Time & Sales and its sizes
      await s.deliver(prints(sizes).map((trade) => ['trade-update', trade]));
      assert.deepEqual(await printClasses(s), oneByOne);
    });
  }
});

test('the median is of the 200 prints listed, not of every print seen', async (t) => {
  const s = await openPage(t);
  // 200 of 1000, then 101 of 10: the listed 99 of 1000 and 101 of 10 have a
  // median of 10, so a print of 40 is large; every print seen would give 1000.
  await s.page.evaluate((batch) => { for (const trade of batch) window.__stub.fire('trade-update', trade); },
    prints([...Array(200).fill(1000), ...Array(101).fill(10), 40]));
  await s.printsDrawn();
  assert.equal((await printClasses(s)).at(-1), 'tas-flat size-large');
  // A delivery longer than the list works the same way
  await s.page.fill('#symbol-input', 'ABAT');
  await s.page.press('#symbol-input', 'Enter');
  await s.deliver(prints([...Array(200).fill(1000), ...Array(101).fill(10), 40]).map((trade) => ['trade-update', trade]));
  assert.equal((await printClasses(s)).at(-1), 'tas-flat size-large');
});

test('connecting forgets the listed sizes: the next prints start counting afresh', async (t) => {
  const s = await openPage(t);
  for (const trade of prints(Array(20).fill(100))) await s.fire('trade-update', trade);
  await s.page.fill('#symbol-input', 'ABAT');
  await s.page.press('#symbol-input', 'Enter');
  for (const trade of prints([...Array(5).fill(100), 5000])) await s.fire('trade-update', trade);
  assert.deepEqual(await printClasses(s), markedAt(6, []));
});

// [case, the trader's large size, bid sizes, ask sizes, marked bids, marked asks, print sizes, marked prints]
const OWN_THRESHOLD_CASES = [
  ['one row and one print are enough', 500, [500], [], [500], [], [500], [0]],
  ['below it nothing, at or above it everything', 500, [499, 10000], [500, 100], [10000], [500], [499, 500, 10000], [1, 2]],
  ['where the median rule would mark', 1000000, [100, 100, 100, 5000], [], [], [], [...Array(10).fill(100), 5000], []],
];

test('--large-size, from get_display_options, replaces both medians', async (t) => {
  for (const [name, largeSize, bids, asks, markedBids, markedAsks, printSizes, markedPrints] of OWN_THRESHOLD_CASES) {
    await t.test(name, async (t) => {
      const s = await openPage(t, { displayOptions: displayOptionsPayload({ large_size: largeSize }) });
      await s.fire('depth-update', book(bids, asks));
      assert.deepEqual(await markedSizes(s), { bids: markedBids, asks: markedAsks });
      for (const trade of prints(printSizes)) await s.fire('trade-update', trade);
      assert.deepEqual(await printClasses(s), markedAt(printSizes.length, markedPrints));
    });
  }
});

test('a ladder drawn before the display options arrive is marked again with them', async (t) => {
  const s = await openPage(t, { responses: { get_display_options: { hold: true } } });
  await s.fire('depth-update', book([100, 100, 100], [250]));
  assert.deepEqual(await markedSizes(s), { bids: [], asks: [] });
  await s.settle('get_display_options', { result: displayOptionsPayload({ large_size: 250 }) });
  await s.flush();
  assert.deepEqual(await markedSizes(s), { bids: [], asks: [250] });
});

test('a null or unusable large size leaves the median rule', async (t) => {
  for (const largeSize of [null, 0, -5, '500']) {
    await t.test(String(largeSize), async (t) => {
      const s = await openPage(t, { displayOptions: displayOptionsPayload({ large_size: largeSize }) });
      await s.fire('depth-update', book([300, 500, 200, 5000], [100, 400, 300]));
      assert.deepEqual(await markedSizes(s), { bids: [5000], asks: [] });
    });
  }
});

test('marks are written with the ladder: an unchanged book changes nothing, a changed mark only its class', async (t) => {
  const s = await openPage(t);
  const first = book([300, 500, 200, 5000], [100, 400, 300]);
  await s.fire('depth-update', first);
  const mutations = (payload) => s.page.evaluate((p) => new Promise((resolve) => {
    const records = [];
    const observer = new MutationObserver((list) => records.push(...list));
    observer.observe(document.getElementById('book-body'), { subtree: true, childList: true, characterData: true, attributes: true });
    window.__stub.fire('depth-update', p);
    queueMicrotask(() => {
      observer.disconnect();
      resolve(records.map((r) => `${r.type} ${r.attributeName ?? ''}`.trim()));
    });
  }), payload);
  assert.deepEqual(await mutations(first), []);
  // The 400 becomes 1200: its text and its class change, nothing else
  assert.deepEqual(await mutations(book([300, 500, 200, 5000], [100, 1200, 300])), ['characterData', 'attributes class']);
  assert.deepEqual(await markedSizes(s), { bids: [5000], asks: [1200] });
});
