#!/usr/bin/env node
// Prints how long the page takes to handle one "depth-update" with a 50-level
// ladder of several exchanges per level (handler alone, and handler plus the
// style and layout it causes), measured in headless Chromium. A figure, not a
// test: run it by hand with `node measure-ladder.js`.
import { chromium } from 'playwright-core';
import { CHROMIUM_PATH, WINDOW_SIZE } from './harness/browser.js';
import { installBridgeStub } from './harness/bridge-stub.js';
import { startPageServer } from './harness/server.js';
import { depthPayload, statePayload, syntheticBook } from './harness/payloads.js';

const LEVELS = 50;
const WARM_UP = 50;
const SAMPLES = 500;

const server = await startPageServer();
const browser = await chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: ['--no-sandbox', '--disable-gpu'] });
try {
  const context = await browser.newContext({ viewport: WINDOW_SIZE });
  await context.addInitScript(installBridgeStub, { responses: { get_state: { result: statePayload({ depth: LEVELS }) } } });
  const page = await context.newPage();
  await page.goto(`${server.origin}/index.html`);

  // Ten books that differ in prices and exchange counts, fed in turn
  const books = Array.from({ length: 10 }, (_, i) => depthPayload({
    ...syntheticBook(LEVELS, { mid: 12.5 + i / 100, maxExchanges: 3 + (i % 3) }),
    best_bid: 12.49, best_ask: 12.51, spread: 0.02, update_count: i, pressure: 1.1, pressure_z: 0.4,
    cumulative_delta: -3.2, upticks: 4, downticks: 2, total_volume: 1234567, vwap: 12.4,
  }));
  const rows = books.map((b) => b.bids.map((l, i) => Math.max(l.exchanges.length, b.asks[i].exchanges.length)).reduce((a, c) => a + c, 0));

  const figures = await page.evaluate(async ([payloads, warmUp, samples]) => {
    const handler = [];
    const withLayout = [];
    for (let i = 0; i < warmUp + samples; i++) {
      const payload = payloads[i % payloads.length];
      const start = performance.now();
      window.__stub.fire('depth-update', payload);
      const handled = performance.now();
      void document.getElementById('book-body').offsetHeight;
      const laidOut = performance.now();
      if (i >= warmUp) {
        handler.push(handled - start);
        withLayout.push(laidOut - start);
      }
      // Let the page paint between updates as it does at ten updates a second
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    }
    const summary = (list) => {
      const sorted = [...list].sort((a, b) => a - b);
      const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
      return { median: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1] };
    };
    return { handler: summary(handler), withLayout: summary(withLayout) };
  }, [books, WARM_UP, SAMPLES]);

  const ms = (x) => x.toFixed(2).padStart(6);
  console.log(`depth-update, ${LEVELS} levels per side, ${Math.min(...rows)}-${Math.max(...rows)} ladder rows, ${SAMPLES} samples (Chromium ${browser.version()})`);
  console.log(`  handler alone:        median ${ms(figures.handler.median)} ms   p95 ${ms(figures.handler.p95)} ms   max ${ms(figures.handler.max)} ms`);
  console.log(`  handler with layout:  median ${ms(figures.withLayout.median)} ms   p95 ${ms(figures.withLayout.p95)} ms   max ${ms(figures.withLayout.max)} ms`);
  await context.close();
} finally {
  await browser.close();
  await server.close();
}
