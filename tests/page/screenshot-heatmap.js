#!/usr/bin/env node
// Takes pictures of the depth heatmap panel at the window's size grown by
// the panel, with a made-up book's history (harness/heatmap-book.js)
// answered to the ranges the panel asks for and live columns heard:
//   heatmap-live.png     live, at the default zoom (one pixel row per price)
//   heatmap-rows.png     the same after Shift+wheel steps (taller rows)
//   heatmap-seconds.png  the wheel zoomed out to 1 s columns
//   heatmap-rewound.png  after a click 10 s back (the moment's line)
// Usage: node screenshot-heatmap.js OUTPUT_DIR [Shift+wheel steps]
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { CHROMIUM_PATH, WINDOW_SIZE } from './harness/browser.js';
import { installBridgeStub } from './harness/bridge-stub.js';
import { startPageServer } from './harness/server.js';
import { syntheticHeatmap } from './harness/heatmap-book.js';
import { heatmapColumns, statePayload, viewPayload } from './harness/payloads.js';

const [outputDir, rowSteps = '4'] = process.argv.slice(2);
if (!outputDir) {
  console.error('usage: node screenshot-heatmap.js <output dir> [Shift+wheel steps]');
  process.exit(2);
}

const PANEL_WIDTH = 360;
const LIVE_T = 30 * 60 * 1000;
// The history before the live columns: 100 ms columns of the last minutes, and 1 s ones of the half hour
const fine = syntheticHeatmap({ fromMs: LIVE_T - 180_000, count: 1800, columnMs: 100, printsPerColumn: 0.3 });
const coarse = syntheticHeatmap({ fromMs: 0, count: LIVE_T / 1000, columnMs: 1000, printsPerColumn: 2, seed: 11 });
const live = syntheticHeatmap({ fromMs: LIVE_T, count: 20, columnMs: 100, printsPerColumn: 0.3, seed: 3 });

const server = await startPageServer();
const browser = await chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: ['--no-sandbox', '--disable-gpu'] });
try {
  const context = await browser.newContext({ viewport: { width: WINDOW_SIZE.width + PANEL_WIDTH, height: WINDOW_SIZE.height } });
  context.setDefaultTimeout(10_000);
  await context.addInitScript(installBridgeStub, {
    responses: {
      get_state: { result: statePayload({ symbol: 'ABAT', connected: true }) },
      get_view: { result: viewPayload({ heatmap: true, heatmap_width: PANEL_WIDTH }) },
      heatmap_range: { result: fine },
      rewind: { result: null },
    },
  });
  const page = await context.newPage();
  await page.goto(`${server.origin}/index.html`);
  const fire = (name, payload) => page.evaluate(([n, p]) => window.__stub.fire(n, p), [name, payload]);
  const drawn = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const wheel = (steps, deltaY, shiftKey) => page.evaluate(([count, dy, shift]) => {
    const overlay = document.getElementById('heatmap-overlay');
    const box = overlay.getBoundingClientRect();
    for (let i = 0; i < count; i++) {
      overlay.dispatchEvent(new WheelEvent('wheel', {
        deltaY: dy, shiftKey: shift, clientX: box.right - 1, clientY: box.top + box.height / 2, bubbles: true, cancelable: true,
      }));
    }
  }, [steps, deltaY, shiftKey]);
  const picture = async (name) => {
    await drawn();
    const file = join(outputDir, name);
    await page.screenshot({ path: file });
    console.log(`wrote ${file}`);
  };

  await page.waitForFunction(() => !document.getElementById('heatmap').hidden);
  for (const column of live.columns) {
    const prints = live.prints.filter(([t_ms]) => t_ms === column.t_ms);
    await fire('heatmap-columns', heatmapColumns({ columns: [column], prints }));
  }
  await page.waitForFunction(() => document.getElementById('heatmap-legend-high').textContent !== '');
  await picture('heatmap-live.png');

  await wheel(Number(rowSteps), -100, true);
  await picture('heatmap-rows.png');

  await page.evaluate((answer) => window.__stub.respond('heatmap_range', { result: answer }), coarse);
  await wheel(3, 100, false);
  await page.waitForFunction(() => window.__stub.calls.some((c) => c.command === 'heatmap_range' && c.args.column_ms === 1000));
  await picture('heatmap-seconds.png');

  // Back to 100 ms columns at the live edge (the range now holds the live columns heard), then a click 10 s back
  const upToNow = { ...fine, columns: [...fine.columns, ...live.columns], prints: [...fine.prints, ...live.prints] };
  await page.evaluate((answer) => window.__stub.respond('heatmap_range', { result: answer }), upToNow);
  await wheel(3, -100, false);
  await page.dblclick('#heatmap-overlay');
  const box = await page.locator('#heatmap-overlay').boundingBox();
  await page.mouse.click(box.x + box.width - 1 - 100, box.y + box.height / 2);
  const [asked] = await page.evaluate(() => window.__stub.calls.filter((c) => c.command === 'rewind').map((c) => c.args));
  await fire('rewind-view', { at_ms: asked.at_ms, start_ms: 0, now_ms: LIVE_T + 2000 });
  await picture('heatmap-rewound.png');
  await context.close();
} finally {
  await browser.close();
  await server.close();
}
