// Number formats as the page shows them: fixed decimals rounding the exact
// binary value with ties away from zero, a kept minus sign on a negative value
// that rounds to zero, the price format's two or four decimals and the K/M
// volume format. Each family is read back from the element that shows it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from '../harness/browser.js';
import { depthPayload } from '../harness/payloads.js';

const openPage = pageSuite({ before, after });

// Fires one event per case and reads the element's text after each.
async function shownFor(session, eventName, element, payloads) {
  return session.page.evaluate(([name, id, list]) => list.map((payload) => {
    window.__stub.fire(name, payload);
    return document.getElementById(id).textContent;
  }), [eventName, element, payloads]);
}

async function checkTable(session, { event, element, payloadFor, cases }) {
  const shown = await shownFor(session, event, element, cases.map(([value]) => payloadFor(value)));
  const wrong = cases
    .map(([value, expected], i) => ({ value, expected, shown: shown[i] }))
    .filter((row) => row.shown !== row.expected);
  assert.deepEqual(wrong, []);
}

// [value, price format]: two decimals from 1 up, four below (negatives too)
const PRICE_CASES = [
  [12.345, '12.35'],      // exact value 12.34500000000000063...
  [0.512, '0.5120'],
  [-0.01, '-0.0100'],
  [1, '1.00'],
  [0.99995, '1.0000'],    // below 1: four decimals even when it rounds up to 1
  [1.005, '1.00'],        // exact value 1.00499999999999989...: not a tie
  [1.125, '1.13'],        // an exact tie rounds away from zero
  [2.675, '2.67'],
  [1.015, '1.01'],
  [0.00125, '0.0013'],
  [0.00015, '0.0001'],
  [-0.00004, '-0.0000'],  // negative rounding to zero keeps its sign
  [0, '0.0000'],
  [-0, '0.0000'],         // negative zero is not a negative value
  [5e-324, '0.0000'],
  [1e21, '1000000000000000000000.00'],
  [123456789.125, '123456789.13'],
  [-2.5, '-2.5000'],
];

test('price format on the LULD band', async (t) => {
  const s = await openPage(t);
  await checkTable(s, {
    event: 'luld-update', element: 'luld-up', cases: PRICE_CASES,
    payloadFor: (value) => ({ symbol: 'ABAT', limit_up: value, limit_down: 1, indicator: null }),
  });
});

// [value, two decimals] as the pressure shows it
const TWO_DECIMAL_CASES = [
  [1.005, '1.00'],
  [0.125, '0.13'],
  [0.375, '0.38'],
  [-0.125, '-0.13'],
  [2.5, '2.50'],
  [-0.004, '-0.00'],
  [-0.005, '-0.01'],      // exact value -0.00500000000000000010...
  [1e21, '1000000000000000000000.00'],
  // the largest double, written out in full by BigInt's exact conversion
  [Number.MAX_VALUE, BigInt(Number.MAX_VALUE).toString() + '.00'],
];

test('two decimals on the pressure', async (t) => {
  const s = await openPage(t);
  await checkTable(s, {
    event: 'depth-update', element: 'stat-pressure', cases: TWO_DECIMAL_CASES,
    payloadFor: (pressure) => depthPayload({ pressure }),
  });
});

// [value, one decimal with a sign for zero and up] as the cumulative delta shows it
const ONE_DECIMAL_CASES = [
  [-0.04, '-0.0'],
  [0.04, '+0.0'],
  [0, '+0.0'],
  [-0, '+0.0'],
  [0.05, '+0.1'],         // exact value 0.05000000000000000277...
  [0.25, '+0.3'],
  [-0.25, '-0.3'],
  [0.35, '+0.3'],         // exact value 0.34999999999999997779...
  [0.45, '+0.5'],
  [1.45, '+1.4'],
  [-1234.55, '-1234.5'],  // exact value -1234.54999999999995452...
];

test('one decimal on the cumulative delta', async (t) => {
  const s = await openPage(t);
  await checkTable(s, {
    event: 'depth-update', element: 'stat-delta', cases: ONE_DECIMAL_CASES,
    payloadFor: (cumulative_delta) => depthPayload({ cumulative_delta }),
  });
});

// [value, four decimals always] as the top of book shows the spread
const FOUR_DECIMAL_CASES = [
  [0.015, '0.0150'],
  [1.5, '1.5000'],
  [0.00005, '0.0001'],
  [0.10005, '0.1001'],
  [0.30005, '0.3000'],
  [2.00005, '2.0000'],
  [0.00125, '0.0013'],
  [-0.00001, '-0.0000'],
];

test('four decimals on the top-of-book spread', async (t) => {
  const s = await openPage(t);
  await checkTable(s, {
    event: 'depth-update', element: 'tob-spread', cases: FOUR_DECIMAL_CASES,
    payloadFor: (spread) => depthPayload({ spread, best_bid: 1, best_ask: 1 + spread }),
  });
});

// [spread, footer text]: the footer uses the price format
const FOOTER_CASES = [
  [0.015, 'Spread: $0.0150'],
  [1.5, 'Spread: $1.50'],
  [0.01, 'Spread: $0.0100'],
  [null, 'Spread: --'],
];

test('spread in the footer', async (t) => {
  const s = await openPage(t);
  await checkTable(s, {
    event: 'depth-update', element: 'spread-display', cases: FOOTER_CASES,
    payloadFor: (spread) => depthPayload({ spread }),
  });
});

// [total_volume, volume format]
const VOLUME_CASES = [
  [999, '999'],
  [2.5, '3'],
  [0.5, '1'],
  [999.5, '1000'],
  [1000, '1K'],
  [1500, '2K'],
  [2500, '3K'],
  [1499, '1K'],
  [999999, '1000K'],
  [1000000, '1.0M'],
  [1250000, '1.3M'],
  [12345678, '12.3M'],
  [1e21, '1000000000000000.0M'],
];

test('volume format with K and M', async (t) => {
  const s = await openPage(t);
  await checkTable(s, {
    event: 'depth-update', element: 'stat-vol', cases: VOLUME_CASES,
    payloadFor: (total_volume) => depthPayload({ total_volume }),
  });
});

test('whole numbers are shown without grouping', async (t) => {
  const s = await openPage(t);
  await s.fire('depth-update', depthPayload({
    update_count: 1234567, upticks: 12345, downticks: 1000,
    bids: [{ price: 10, total_size: 1234567, exchanges: [['NSDQ', 1234567]] }],
  }));
  await s.fire('trade-update', { time: '09:30:00', price: 10, size: 25000, exchange: 'ARCA' });
  assert.equal(await s.text('#update-count'), 'Updates: 1234567');
  assert.equal(await s.text('#stat-ticks'), '\u219112345 \u21931000');
  assert.equal(await s.text('#book-body td.bid-size'), '1234567');
  assert.equal(await s.text('#tas-body td:nth-child(3)'), '25000');
});
