#!/usr/bin/env node
// Prints how long the page takes to draw a depth heatmap range: the last 30
// minutes at 1 s columns (1,800 columns of 200 price rows, five print sums
// each, from harness/heatmap-book.js), handed to the panel as the answer to
// the heatmap_range it asked for, and drawn whole. Measured in headless
// Chromium with the stand-in bridge (no back end): the panel is opened
// 900 px wide, so that twice its span at 1 s columns, what it asks for, is
// about the 30 minutes (the answer holds the whole 30 minutes up to the
// moment asked), and zoomed out to 1 s columns by wheel events dispatched
// on it.
//
// Two figures, each over several repetitions:
// - take and draw: from the answer's arrival to the picture drawn (columns
//   read and kept, the scale built, cells, lines and prints painted);
// - redraw: the whole picture again from the columns kept, as a zoom,
//   scroll or re-centring does (here the Log switch asks for it).
// The frame the page waits for is run at once: the figures are the page's
// own work, not the display's refresh.
//
// A figure, not a test: `node measure-heatmap.js [--json FILE]` (bench/run
// calls it).
import { writeFileSync } from 'node:fs';
import { parseArgs } from 'node:util';
import { chromium } from 'playwright-core';
import { CHROMIUM_PATH, WINDOW_SIZE } from './harness/browser.js';
import { installBridgeStub } from './harness/bridge-stub.js';
import { startPageServer } from './harness/server.js';
import { syntheticHeatmap } from './harness/heatmap-book.js';
import { heatmapColumns, statePayload, viewPayload } from './harness/payloads.js';

const { values: options } = parseArgs({
  options: {
    json: { type: 'string' },
    repetitions: { type: 'string', default: '15' },
  },
});
const REPETITIONS = Number(options.repetitions);

const PANEL_WIDTH = 900;
const COLUMN_MS = 1000;
const COLUMNS = 1800;
const ROWS = 200;
const STEP = 0.01;
// Wheel steps from the live 100 ms columns to 1 s (100, 200, 500, 1000)
const WHEEL_STEPS = 3;
// The live column heard before each range: bid 10.00, ask 10.02
const LIVE_T = 2 * 3600 * 1000;
const WAIT_MS = 10_000;

// The answer to a range of the 30 minutes up to `toMs`
const rangeAnswer = (toMs) => syntheticHeatmap({ fromMs: toMs - COLUMNS * COLUMN_MS, count: COLUMNS, columnMs: COLUMN_MS, rows: ROWS, step: STEP });

function liveColumn(t_ms) {
  const cells = Buffer.alloc(512).toString('base64');
  return { t_ms, bid: 10.0, ask: 10.02, low: 7.45, scale: 0, cells };
}

// In the page: the frame the page asks for next is caught and run at once;
// resolves with the time from `start()` to the frame drawn and read back.
// Rejects when no frame is asked for within the wait.
function timeNextFrame() {
  return `async (start, waitMs) => {
    const own = window.requestAnimationFrame;
    let caught = null;
    window.requestAnimationFrame = (callback) => { caught = callback; return 1; };
    try {
      const began = performance.now();
      await start();
      // Promise callbacks first (the answer's), then tasks, until the frame is asked for
      for (let turn = 0; caught === null; turn++) {
        if (performance.now() - began > waitMs) throw new Error('the page asked for no frame');
        await (turn < 100 ? Promise.resolve() : new Promise((resolve) => setTimeout(resolve, 0)));
      }
      window.requestAnimationFrame = own;
      caught(performance.now());
      document.getElementById('heatmap-canvas').getContext('2d').getImageData(0, 0, 1, 1);
      document.getElementById('heatmap-overlay').getContext('2d').getImageData(0, 0, 1, 1);
      return performance.now() - began;
    } finally {
      window.requestAnimationFrame = own;
    }
  }`;
}

const summary = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  return { median_ms: sorted[Math.floor(sorted.length / 2)], max_ms: sorted[sorted.length - 1], samples: sorted.length };
};

const server = await startPageServer();
const browser = await chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: ['--no-sandbox', '--disable-gpu'] });
try {
  const context = await browser.newContext({ viewport: { width: WINDOW_SIZE.width + PANEL_WIDTH, height: WINDOW_SIZE.height } });
  context.setDefaultTimeout(WAIT_MS);
  await context.addInitScript(installBridgeStub, {
    responses: {
      get_state: { result: statePayload({ connected: true }) },
      get_view: { result: viewPayload({ heatmap: false, heatmap_width: PANEL_WIDTH }) },
      heatmap_range: { hold: true },
    },
  });
  const page = await context.newPage();
  await page.goto(`${server.origin}/index.html`);
  const fire = (name, payload) => page.evaluate(([n, p]) => window.__stub.fire(n, p), [name, payload]);
  const rangeCalls = () => page.evaluate(() => window.__stub.calls.filter((c) => c.command === 'heatmap_range').map((c) => c.args));
  const settled = (count) => page.waitForFunction((n) => window.__stub.calls.filter((c) => c.command === 'heatmap_range').length >= n, count);
  const twoFrames = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

  // Opened, one live column heard, then zoomed out to 1 s columns: the first
  // ask (at 100 ms) is answered empty, and the page asks again at 1 s.
  await fire('view', viewPayload({ heatmap: true, heatmap_width: PANEL_WIDTH }));
  await page.waitForFunction(() => !document.getElementById('heatmap').hidden);
  await fire('heatmap-columns', heatmapColumns({ columns: [liveColumn(LIVE_T)] }));
  await settled(1);
  await page.evaluate((steps) => {
    const overlay = document.getElementById('heatmap-overlay');
    const box = overlay.getBoundingClientRect();
    for (let i = 0; i < steps; i++) {
      overlay.dispatchEvent(new WheelEvent('wheel', { deltaY: 100, clientX: box.right - 1, clientY: box.top + box.height / 2, bubbles: true, cancelable: true }));
    }
  }, WHEEL_STEPS);
  await page.evaluate(() => window.__stub.settle('heatmap_range', { result: { column_ms: 100, price_step: 0.01, columns: [], prints: [] } }));
  await settled(2);
  const asked = (await rangeCalls())[1];
  // Twice the plot's span (the panel less its edge): about the 30 minutes
  const askedColumns = (asked.to_ms - asked.from_ms) / COLUMN_MS;
  if (asked.column_ms !== COLUMN_MS || Math.abs(askedColumns - COLUMNS) > COLUMNS / 100) {
    throw new Error(`the page asked for ${JSON.stringify(asked)}, not about ${COLUMNS} columns of ${COLUMN_MS} ms`);
  }
  const answer = rangeAnswer(asked.to_ms);
  const answerBytes = JSON.stringify(answer).length;
  await page.evaluate((a) => { window.__answer = a; }, answer);
  await twoFrames();

  // Take and draw: each time the panel is closed (forgetting its columns),
  // opened and handed the range it asks for again.
  const takeAndDraw = [];
  for (let i = 0; i < REPETITIONS; i++) {
    if (i > 0) {
      const calls = (await rangeCalls()).length;
      await fire('view', viewPayload({ heatmap: false, heatmap_width: PANEL_WIDTH }));
      await fire('view', viewPayload({ heatmap: true, heatmap_width: PANEL_WIDTH }));
      await fire('heatmap-columns', heatmapColumns({ columns: [liveColumn(LIVE_T)] }));
      await settled(calls + 1);
      await twoFrames();
    }
    takeAndDraw.push(await page.evaluate(`(${timeNextFrame()})(async () => window.__stub.settle('heatmap_range', { result: window.__answer }), ${WAIT_MS})`));
  }
  const drawnColumns = await page.evaluate(() => document.getElementById('heatmap-legend-high').textContent !== '');
  if (!drawnColumns) throw new Error('the range was not drawn (the legend is empty)');

  // Redraw: the Log switch turned, each time the whole picture again
  const redraw = [];
  for (let i = 0; i < REPETITIONS; i++) {
    redraw.push(await page.evaluate(`(${timeNextFrame()})(async () => {
      const box = document.getElementById('heatmap-log');
      box.checked = !box.checked;
      box.dispatchEvent(new Event('change'));
    }, ${WAIT_MS})`));
  }
  const canvas = await page.evaluate(() => {
    const c = document.getElementById('heatmap-canvas');
    return { width: c.width, height: c.height };
  });

  const figures = {
    chromium: browser.version(), columns: COLUMNS, column_ms: COLUMN_MS, rows: ROWS, prints: answer.prints.length,
    answer_kib: answerBytes / 1024, canvas, take_and_draw: summary(takeAndDraw), redraw: summary(redraw),
  };
  const ms = (x) => x.toFixed(1).padStart(6);
  console.log(`heatmap range, ${COLUMNS} columns of ${COLUMN_MS} ms x ${ROWS} rows, ${figures.prints} print sums ` +
    `(${figures.answer_kib.toFixed(0)} KiB), canvas ${canvas.width} x ${canvas.height} (Chromium ${figures.chromium})`);
  console.log(`  take and draw:  median ${ms(figures.take_and_draw.median_ms)} ms   max ${ms(figures.take_and_draw.max_ms)} ms   (${REPETITIONS} times)`);
  console.log(`  redraw:         median ${ms(figures.redraw.median_ms)} ms   max ${ms(figures.redraw.max_ms)} ms   (${REPETITIONS} times)`);
  if (options.json) writeFileSync(options.json, `${JSON.stringify(figures, null, 2)}\n`);
  await context.close();
} finally {
  await browser.close();
  await server.close();
}
