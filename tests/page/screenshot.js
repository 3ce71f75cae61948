#!/usr/bin/env node
// Takes a picture of the page at the window's size with a connected stream:
// a 20-level ladder with two large orders, Time & Sales ending in a large
// print, statistics, company line and LULD band with its distances, with the
// feed's health as given (live by default).
// Usage: node screenshot.js /tmp/page.png [feed state] [book age in seconds]
import { chromium } from 'playwright-core';
import { CHROMIUM_PATH, WINDOW_SIZE } from './harness/browser.js';
import { installBridgeStub } from './harness/bridge-stub.js';
import { startPageServer } from './harness/server.js';
import { depthPayload, feedHealth, statePayload, syntheticBook } from './harness/payloads.js';

const [output, feedState = 'live', bookAge] = process.argv.slice(2);
if (!output) {
  console.error('usage: node screenshot.js <output.png> [feed state] [book age in seconds]');
  process.exit(2);
}

const server = await startPageServer();
const browser = await chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: ['--no-sandbox', '--disable-gpu'] });
try {
  const context = await browser.newContext({ viewport: WINDOW_SIZE });
  await context.addInitScript(installBridgeStub, {
    responses: {
      get_state: {
        result: statePayload({
          symbol: 'ABAT', connected: true, depth: 20,
          company_info: { long_name: 'American Battery Technology Co', industry: 'Industrial', category: 'Environmental Control' },
        }),
      },
    },
  });
  const page = await context.newPage();
  await page.goto(`${server.origin}/index.html`);
  const fire = (name, payload) => page.evaluate(([n, p]) => window.__stub.fire(n, p), [name, payload]);

  await fire('luld-connection-status', { connected: true });
  await page.check('#luld-checkbox');
  await fire('luld-update', { symbol: 'ABAT', limit_up: 13.75, limit_down: 11.25, indicator: null });
  const prices = [12.51, 12.52, 12.5, 12.5, 12.49, 12.51, 12.51, 12.52, 12.53, 12.52, 12.51, 12.5];
  for (const [i, price] of prices.entries()) {
    const size = i === prices.length - 1 ? 2500 : 100 * ((i % 5) + 1);
    await fire('trade-update', { time: `09:41:${String(10 + i).padStart(2, '0')}`, price, size, exchange: ['NSDQ', 'ARCA', 'EDGX', ''][i % 4] });
  }
  const book = syntheticBook(20, { mid: 12.5, maxExchanges: 3 });
  // Two resting orders far above the rest: on a cobalt ask and an emerald bid
  book.asks[1].exchanges[0][1] = 4000;
  book.bids[6].exchanges[0][1] = 2500;
  await fire('depth-update', depthPayload({
    ...book, best_bid: book.bids[0].price, best_ask: book.asks[0].price, spread: book.asks[0].price - book.bids[0].price,
    update_count: 4821, pressure: 1.12, pressure_z: -1.37, cumulative_delta: 152.4, upticks: 8, downticks: 4,
    total_volume: 12345678, vwap: 12.4871,
  }));
  await fire('feed-health', feedHealth(feedState, bookAge === undefined ? null : Number(bookAge)));
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  await page.screenshot({ path: output });
  console.log(`wrote ${output}`);
  await context.close();
} finally {
  await browser.close();
  await server.close();
}
