// The statistics bars: texts, green/red classes at strict boundaries, values
// left in place when volume or VWAP is zero, the reset on connect, and the
// Stats check box.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from '../harness/browser.js';
import { depthPayload, statePayload } from '../harness/payloads.js';

const openPage = pageSuite({ before, after });

async function statsAfter(session, payloads, ids) {
  return session.page.evaluate(([list, spanIds]) => list.map((payload) => {
    window.__stub.fire('depth-update', payload);
    return spanIds.map((id) => [document.getElementById(id).textContent, document.getElementById(id).className]);
  }), [payloads, ids]);
}

const BULL = 'stat-value stat-bull';
const BEAR = 'stat-value stat-bear';
const PLAIN = 'stat-value';

// [field overrides, span, text, class]
const COLOUR_CASES = [
  [{ pressure: 1.05 }, 'stat-pressure', '1.05', PLAIN],
  [{ pressure: 1.0500000000000003 }, 'stat-pressure', '1.05', BULL],
  [{ pressure: 0.95 }, 'stat-pressure', '0.95', PLAIN],
  [{ pressure: 0.9499999999999998 }, 'stat-pressure', '0.95', BEAR],
  [{ pressure: 1 }, 'stat-pressure', '1.00', PLAIN],
  [{ pressure: 2.345 }, 'stat-pressure', '2.35', BULL],
  [{ pressure_z: null }, 'stat-zscore', '--', PLAIN],
  [{ pressure_z: 0 }, 'stat-zscore', '+0.00', PLAIN],
  [{ pressure_z: 1 }, 'stat-zscore', '+1.00', PLAIN],
  [{ pressure_z: 1.001 }, 'stat-zscore', '+1.00', BULL],
  [{ pressure_z: -1 }, 'stat-zscore', '-1.00', PLAIN],
  [{ pressure_z: -1.001 }, 'stat-zscore', '-1.00', BEAR],
  [{ pressure_z: -0.001 }, 'stat-zscore', '-0.00', PLAIN],
  [{ cumulative_delta: 0.5 }, 'stat-delta', '+0.5', PLAIN],
  [{ cumulative_delta: 0.5000001 }, 'stat-delta', '+0.5', BULL],
  [{ cumulative_delta: -0.5 }, 'stat-delta', '-0.5', PLAIN],
  [{ cumulative_delta: -0.5000001 }, 'stat-delta', '-0.5', BEAR],
  [{ cumulative_delta: 1234.56 }, 'stat-delta', '+1234.6', BULL],
  [{ upticks: 6, downticks: 3 }, 'stat-ticks', '\u21916 \u21933', BULL],
  [{ upticks: 5, downticks: 3 }, 'stat-ticks', '\u21915 \u21933', PLAIN],
  [{ upticks: 3, downticks: 6 }, 'stat-ticks', '\u21913 \u21936', BEAR],
  [{ upticks: 3, downticks: 5 }, 'stat-ticks', '\u21913 \u21935', PLAIN],
  [{ upticks: 8, downticks: 4 }, 'stat-ticks', '\u21918 \u21934', BULL],
  [{ upticks: 0, downticks: 0 }, 'stat-ticks', '\u21910 \u21930', PLAIN],
];

test('statistics texts and colours at their strict boundaries', async (t) => {
  const s = await openPage(t);
  const shown = await statsAfter(s, COLOUR_CASES.map(([fields]) => depthPayload(fields)), ['stat-pressure', 'stat-zscore', 'stat-delta', 'stat-ticks']);
  const column = { 'stat-pressure': 0, 'stat-zscore': 1, 'stat-delta': 2, 'stat-ticks': 3 };
  const wrong = COLOUR_CASES
    .map(([fields, span, text, cls], i) => ({ fields, span, expected: [text, cls], shown: shown[i][column[span]] }))
    .filter((row) => row.shown[0] !== row.expected[0] || row.shown[1] !== row.expected[1]);
  assert.deepEqual(wrong, []);
});

test('a colour goes away when the value moves back inside its band', async (t) => {
  const s = await openPage(t);
  const shown = await statsAfter(s, [depthPayload({ pressure: 2, pressure_z: 3 }), depthPayload({ pressure: 1, pressure_z: null })], ['stat-pressure', 'stat-zscore']);
  assert.deepEqual(shown, [[['2.00', BULL], ['+3.00', BULL]], [['1.00', PLAIN], ['--', PLAIN]]]);
});

test('volume and VWAP are written only when above zero and never coloured', async (t) => {
  const s = await openPage(t);
  const shown = await statsAfter(s, [
    depthPayload({ total_volume: 0, vwap: 0 }),
    depthPayload({ total_volume: 1500, vwap: 12.345 }),
    depthPayload({ total_volume: 0, vwap: 0 }),
    depthPayload({ total_volume: 2500000, vwap: 0.5 }),
  ], ['stat-vol', 'stat-vwap']);
  assert.deepEqual(shown, [
    [['--', PLAIN], ['--', PLAIN]],
    [['2K', PLAIN], ['12.35', PLAIN]],
    [['2K', PLAIN], ['12.35', PLAIN]],
    [['2.5M', PLAIN], ['0.5000', PLAIN]],
  ]);
});

test('connecting resets every statistic to "--" uncoloured', async (t) => {
  const s = await openPage(t);
  await s.fire('depth-update', depthPayload({ pressure: 2, pressure_z: 2, cumulative_delta: 5, upticks: 9, downticks: 1, total_volume: 5000, vwap: 3 }));
  await s.page.fill('#symbol-input', 'abat');
  await s.page.click('#connect-btn');
  const spans = await s.page.evaluate(() => ['stat-pressure', 'stat-zscore', 'stat-delta', 'stat-ticks', 'stat-vol', 'stat-vwap']
    .map((id) => [document.getElementById(id).textContent, document.getElementById(id).className]));
  assert.deepEqual(spans, Array(6).fill(['--', PLAIN]));
});

test('the Stats box shows and hides both bars and tells the back end', async (t) => {
  const s = await openPage(t);
  const displays = () => s.page.evaluate(() => ['stats-bar', 'volume-bar'].map((id) => [document.getElementById(id).style.display, getComputedStyle(document.getElementById(id)).display]));
  await s.page.click('#stats-checkbox');
  assert.deepEqual(await displays(), [['none', 'none'], ['none', 'none']]);
  await s.page.click('#stats-checkbox');
  assert.deepEqual(await displays(), [['flex', 'flex'], ['flex', 'flex']]);
  assert.deepEqual((await s.calls('set_stats_visible')).map((c) => c.args), [{ visible: false }, { visible: true }]);
});

test('a failing set_stats_visible is not shown', async (t) => {
  const s = await openPage(t, { responses: { set_stats_visible: { error: 'nope' } } });
  await s.page.click('#stats-checkbox');
  await s.flush();
  assert.equal(await s.text('#status-text'), 'Disconnected');
  assert.equal((await s.calls('set_stats_visible')).length, 1);
});

test('the AOT box calls set_always_on_top and changes nothing else', async (t) => {
  const s = await openPage(t, { state: statePayload({ always_on_top: false }) });
  const before = await s.page.evaluate(() => document.body.innerText);
  await s.page.click('#aot-checkbox');
  await s.page.click('#aot-checkbox');
  assert.deepEqual((await s.calls('set_always_on_top')).map((c) => c.args), [{ enabled: true }, { enabled: false }]);
  assert.equal(await s.page.evaluate(() => document.body.innerText), before);
});
