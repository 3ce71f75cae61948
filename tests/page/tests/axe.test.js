// axe-core, injected into the page under test (through the test driver,
// as the page's policy lets no script in), on a filled page: no violation
// of any rule in the high-contrast theme at every text size; in the
// default theme none but the colour contrast of its palette.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { pageSuite } from '../harness/browser.js';
import {
  connectionStatus, depthPayload, feedHealth, heatmapColumn, heatmapColumns, level, statePayload, syntheticBook, tradePayload,
  viewPayload,
} from '../harness/payloads.js';

const openPage = pageSuite({ before, after });

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// A page as a trader sees it: connected, a company line, a ladder of 15
// levels with large orders, grouped, with volume at price, LULD bands,
// Time & Sales with prints up, down and flat, some large, and a filter.
async function fillPage(s) {
  const book = syntheticBook(15, { mid: 33.9 });
  book.bids[2] = level(book.bids[2].price, [['NSDQ', 90000]]);
  await s.deliver([
    ['connection-status', connectionStatus(true, 'ABAT')],
    ['company-info', { long_name: 'Abat Industries', industry: 'Technology', category: 'Software' }],
    ['luld-connection-status', { connected: true }],
    ['luld-update', { symbol: 'ABAT', limit_up: 35.6, limit_down: 32.2 }],
    ['feed-health', feedHealth('live')],
    ['depth-update', depthPayload({
      ...book, grouping: 5, best_bid: book.bids[0].price, best_ask: book.asks[0].price, spread: 0.02, pressure: 1.2, pressure_z: -1.5,
      cumulative_delta: 3.5, upticks: 8, downticks: 2, total_volume: 1234567, vwap: 33.87,
      volume_at_price: book.bids.concat(book.asks).map((l, i) => ({ price: l.price, bought: 100 * i, sold: 50 * i, between: 10 })),
    })],
  ]);
  await s.deliver(Array.from({ length: 30 }, (_, i) => ['trade-update', tradePayload({
    time: `09:30:${String(i).padStart(2, '0')}.125`, price: 33.9 + ((i * 7) % 5) / 100, size: i % 9 === 0 ? 20000 : 100 + i, exchange: i % 2 ? 'ARCA' : 'NSDQ',
  })]));
}

async function violations(s) {
  await s.page.evaluate(AXE_SOURCE);
  return s.page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => ({ id: v.id, nodes: v.nodes.map((n) => n.target.join(' ') + ': ' + n.failureSummary.split('\n').slice(1, 2).join('')) }));
  });
}

for (const step of [0, 1, 2]) {
  test(`high-contrast theme at text step ${step}: no violation of any rule`, async (t) => {
    const view = viewPayload({ theme: 'high-contrast', text_step: step, volume_at_price: true, grouping: 5, tas_min_size: 100 });
    const s = await openPage(t, { state: statePayload({ symbol: 'ABAT', connected: true }), view });
    await fillPage(s);
    assert.deepEqual(await violations(s), []);
  });
}

test('high-contrast theme with the heatmap open and drawn: no violation of any rule', async (t) => {
  const view = viewPayload({ theme: 'high-contrast', heatmap: true, heatmap_width: 360 });
  const s = await openPage(t, { state: statePayload({ symbol: 'ABAT', connected: true }), view });
  await s.page.waitForFunction(() => !document.getElementById('heatmap').hidden);
  await fillPage(s);
  const columns = Array.from({ length: 30 }, (_, i) => heatmapColumn({
    t_ms: 60000 + i * 100, bid: 33.89, ask: 33.91, low: 33.6, rows: 60, sizes: { 33.85: 500 + i, 33.8: 9000 },
  }));
  await s.fire('heatmap-columns', heatmapColumns({ columns, prints: [{ t_ms: 61000, price: 33.9, size: 300, side: 'buy' }] }));
  await s.page.waitForFunction(() => document.getElementById('heatmap-legend-high').textContent !== '');
  const box = await s.page.locator('#heatmap-overlay').boundingBox();
  await s.page.mouse.move(box.x + box.width - 5, box.y + box.height / 2);
  await s.page.waitForFunction(() => document.getElementById('heatmap-hover').textContent !== '');
  assert.deepEqual(await violations(s), []);
});

test('default theme: no violation but the colour contrast of its palette', async (t) => {
  const s = await openPage(t, { state: statePayload({ symbol: 'ABAT', connected: true }) });
  await fillPage(s);
  const found = await violations(s);
  assert.deepEqual(found.map((v) => v.id).filter((id) => id !== 'color-contrast'), [], JSON.stringify(found, null, 1));
  const contrast = found.find((v) => v.id === 'color-contrast');
  t.diagnostic(`colour contrast in the default palette: ${contrast ? contrast.nodes.length : 0} nodes`);
});
