#!/usr/bin/env node
// Figures of the real window at depth 50: time from spawn to the page
// ready; CPU and memory of the whole process tree (the program and its
// WebKit processes) at ten "depth-update" events a second, first with the
// relay simulator streaming live (its book holds at most 16 levels a side),
// then with synthetic 50-level books delivered to the page through the
// bridge's event entry; and the page's time to handle one "depth-update" of
// each kind. Prints figures beside their targets; asserts nothing.
//
//   node bench/window-figures.mjs [--build DIR] [--seconds N] [--samples N]
//                                 [--launches N] [--screenshot FILE.png] [--json FILE]
//
// --json also writes the figures to FILE as one JSON object.
// Runs its own Xvfb, WebKitWebDriver and simulator on loopback ports.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { startDisplay } from '../tests/window/harness/display.js';
import {
  CLOCK_TICKS_PER_SECOND, commandName, cpuTicks, freePort, memoryKb, processTree, startTimeMs, waitFor,
} from '../tests/window/harness/processes.js';
import { WebDriver } from '../tests/window/harness/webdriver.js';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { values: options } = parseArgs({
  options: {
    build: { type: 'string', default: join(root, 'build', 'dev') },
    seconds: { type: 'string', default: '30' },
    samples: { type: 'string', default: '200' },
    launches: { type: 'string', default: '5' },
    screenshot: { type: 'string' },
    json: { type: 'string' },
  },
});
const binary = resolve(options.build, 'app/shell/tessival');
const relaySim = resolve(options.build, 'tools/tessival-relay-sim');
const DEPTH = 50;

const quantile = (list, q) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};
const fixed = (x, digits = 1) => x.toFixed(digits);

async function startRelay(port) {
  const relay = spawn(relaySim, ['--host', '127.0.0.1', '--port', String(port)], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  relay.stdout.on('data', (chunk) => { output += chunk; });
  await waitFor(() => output.includes('listening on'), 10000, 'the relay simulator');
  return relay;
}

// Spawn to page ready: the program's start (from /proc) and the request
// that spawned it, to the end of the page's load event (its script has run
// and subscribed to the bridge).
async function measureLaunch(driver, args) {
  const requested = Date.now();
  const session = await driver.newSession({ binary, args, scriptMs: 600000 });
  const timing = await session.execute(`
    const navigation = performance.getEntriesByType('navigation')[0];
    return { origin: performance.timeOrigin, loaded: navigation.loadEventEnd,
             contentLoaded: navigation.domContentLoadedEventEnd };`);
  const started = startTimeMs(session.pid);
  return {
    session,
    fromStart: timing.origin + timing.loaded - started,
    fromRequest: timing.origin + timing.loaded - requested,
    contentLoadedFromStart: timing.origin + timing.contentLoaded - started,
  };
}

function treeUsage(pid) {
  const pids = processTree(pid);
  let ticks = 0;
  let pss = 0;
  let rss = 0;
  const parts = [];
  for (const member of pids) {
    const memory = memoryKb(member);
    ticks += cpuTicks(member);
    pss += memory.pss;
    rss += memory.rss;
    parts.push({ name: commandName(member), pid: member, ticks: cpuTicks(member), pss: memory.pss });
  }
  return { ticks, pss, rss, parts };
}

// The page's own handling of "depth-update": each sample delivers two
// different payloads through the bridge's event entry, alternately, ten
// times in all, and divides the time by ten (WebKit's clock ticks in whole
// milliseconds), alone and with the layout each delivery causes. Every
// delivery changes the book, so the page cannot skip the work as it rightly
// does for a payload equal to the last one. Live: each real payload
// alternates with the one before it, replayed between two real ones.
// Synthetic: consecutive payload texts of the given list.
const HANDLER_SCRIPT = `
  const [samples, synthetic] = args;
  const REPEAT = 10;
  const handler = [];
  const withLayout = [];
  const book = document.getElementById('book-body');
  let replaying = false;
  const measure = (first, second) => {
    replaying = true;
    let start = performance.now();
    for (let i = 0; i < REPEAT; i++) window.__tessivalDispatch('depth-update', i % 2 === 0 ? first : second);
    handler.push((performance.now() - start) / REPEAT);
    start = performance.now();
    for (let i = 0; i < REPEAT; i++) {
      window.__tessivalDispatch('depth-update', i % 2 === 0 ? first : second);
      void book.offsetHeight;
    }
    withLayout.push((performance.now() - start) / REPEAT);
    replaying = false;
  };
  if (synthetic.length > 0) {
    for (let i = 0; i < samples; i++) {
      measure(synthetic[i % synthetic.length], synthetic[(i + 1) % synthetic.length]);
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    }
  } else {
    let previous = null;
    await new Promise((resolve) => {
      window.tessival.listen('depth-update', (payload) => {
        if (replaying || handler.length >= samples) return;
        const text = JSON.stringify(payload);
        const before = previous ?? text;
        previous = text;
        setTimeout(() => {
          measure(text, before);
          if (handler.length >= samples) resolve();
        }, 20);
      });
    });
  }
  return { handler, withLayout, rows: book.rows.length };`;

// Feeds the page synthetic payloads through the bridge's event entry at
// ten a second, as the back end would, until stopped.
const FEED_SCRIPT = `
  const [texts] = args;
  let next = 0;
  window.__figuresFeed = setInterval(() => {
    window.__tessivalDispatch('depth-update', texts[next++ % texts.length]);
  }, 100);`;

const EXCHANGES = ['NSDQ', 'ARCA', 'EDGX', 'BYX', 'IEX', 'MEMX', 'PSX', 'AMEX', 'NYSE', 'BATS'];

// A book of `levels` price levels per side, one to four exchanges each.
function syntheticPayload(levels, seed) {
  const side = (sign) => Array.from({ length: levels }, (_, i) => {
    const count = 1 + ((i * 7 + seed) % 4);
    const exchanges = Array.from({ length: count }, (_, j) =>
      [EXCHANGES[(i + j + seed) % EXCHANGES.length], 100 * (1 + ((i * 3 + j * 5 + seed) % 9))]);
    return {
      price: Math.round((12.5 + sign * (0.01 + i * 0.01) + seed * 0.001) * 1e4) / 1e4,
      total_size: exchanges.reduce((sum, [, size]) => sum + size, 0),
      exchanges,
    };
  });
  const bids = side(-1);
  const asks = side(1);
  return JSON.stringify({
    bids, asks, spread: asks[0].price - bids[0].price, best_bid: bids[0].price, best_ask: asks[0].price,
    update_count: 1000 + seed, pressure: 1.1, pressure_z: 0.4, cumulative_delta: -3.2,
    upticks: 4, downticks: 2, total_volume: 1234567, vwap: 12.4,
  });
}

// CPU and PSS of the program's process tree over `seconds`.
async function measureTree(session, displayPid, seconds) {
  await session.execute(`window.__figuresEvents = window.__figuresEvents ?? 0;
    if (!window.__figuresCounting) {
      window.__figuresCounting = true;
      window.tessival.listen('depth-update', () => { window.__figuresEvents += 1; });
    }`);
  const eventsBefore = await session.execute('return window.__figuresEvents;');
  const before = treeUsage(session.pid);
  const xBefore = cpuTicks(displayPid);
  const pssSamples = [];
  const startedAt = Date.now();
  for (let s = 0; s < seconds; s += 5) {
    await sleep(Math.min(5, seconds - s) * 1000);
    pssSamples.push(treeUsage(session.pid).pss);
  }
  const elapsed = (Date.now() - startedAt) / 1000;
  const after = treeUsage(session.pid);
  const eventsAfter = await session.execute('return window.__figuresEvents;');
  const percent = (ticks) => (ticks / CLOCK_TICKS_PER_SECOND / elapsed) * 100;
  return {
    elapsed,
    eventRate: (eventsAfter - eventsBefore) / elapsed,
    cpu: percent(after.ticks - before.ticks),
    xCpu: percent(cpuTicks(displayPid) - xBefore),
    pssEnd: after.pss,
    pssMax: Math.max(...pssSamples, after.pss),
    rss: after.rss,
    parts: after.parts.map((part) => ({
      ...part, cpu: percent(part.ticks - (before.parts.find((p) => p.pid === part.pid)?.ticks ?? 0)),
    })),
  };
}

function printTree(title, tree) {
  console.log(`${title}: ${fixed(tree.eventRate)} depth-update events/s over ${fixed(tree.elapsed)} s`);
  console.log(`  CPU of the process tree: ${fixed(tree.cpu)}% of one core   [target <= 20%]`);
  for (const part of tree.parts) {
    console.log(`    ${part.name.padEnd(16)} ${fixed(part.cpu).padStart(5)}%   PSS ${fixed(part.pss / 1024).padStart(6)} MiB`);
  }
  console.log(`    (Xvfb, outside the tree: ${fixed(tree.xCpu)}%)`);
  console.log(`  PSS of the process tree: ${fixed(tree.pssEnd / 1024)} MiB at the end, max ${fixed(tree.pssMax / 1024)} MiB` +
    ` (RSS ${fixed(tree.rss / 1024)} MiB)   [target <= 220 MB]`);
}

function printHandler(title, handled) {
  console.log(`${title}: ${handled.handler.length} samples of ten deliveries, ${handled.rows} ladder rows`);
  console.log(`  handler alone (JSON parse + rebuild): median ${fixed(quantile(handled.handler, 0.5), 2)} ms,` +
    ` p95 ${fixed(quantile(handled.handler, 0.95), 2)} ms   [target <= 3 ms median]`);
  console.log(`  handler with layout:                  median ${fixed(quantile(handled.withLayout, 0.5), 2)} ms,` +
    ` p95 ${fixed(quantile(handled.withLayout, 0.95), 2)} ms`);
}

async function main() {
  const display = await startDisplay();
  const home = mkdtempSync(join(tmpdir(), 'tessival-figures-'));
  const relayPort = await freePort();
  const relay = await startRelay(relayPort);
  const driver = await WebDriver.start({ ...process.env, DISPLAY: display.name, HOME: home, NO_COLOR: '1' });
  const args = ['ABAT', '--depth', String(DEPTH),
    '--remote', `ws://127.0.0.1:${relayPort}/api/ws/l2`, '--luld-ws-url', `ws://127.0.0.1:${relayPort}/api/ws/luld`];
  try {
    // Launches: spawn to page ready
    const launches = [];
    for (let i = 0; i < Number(options.launches); i++) {
      const launch = await measureLaunch(driver, args);
      launches.push(launch);
      await launch.session.delete();
      await sleep(300);
    }

    // Live: the simulator's book (it holds at most 16 levels a side)
    const { session } = await measureLaunch(driver, args);
    await waitFor(() => session.execute(
      "return document.getElementById('book-body').rows.length > 0"), 15000, 'the first ladder');
    await sleep(5000);
    const seconds = Number(options.seconds);
    const samples = Number(options.samples);
    const live = await measureTree(session, display.pid, seconds);
    const levels = await session.executeAsync(`
      return new Promise((resolve) => window.tessival.listen('depth-update', (p) => resolve(p.bids.length)));`);
    if (options.screenshot) {
      await session.execute('return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
      writeFileSync(options.screenshot, Buffer.from(await session.screenshot(), 'base64'));
    }
    const liveHandled = await session.executeAsync(HANDLER_SCRIPT, [samples, []]);

    // Synthetic: 50 levels a side at ten a second, through the same entry
    await session.executeAsync("await window.tessival.invoke('disconnect', {});");
    const texts = Array.from({ length: 10 }, (_, i) => syntheticPayload(DEPTH, i));
    await session.executeAsync(FEED_SCRIPT, [texts]);
    await sleep(3000);
    const synthetic = await measureTree(session, display.pid, seconds);
    await session.execute('clearInterval(window.__figuresFeed);');
    const syntheticHandled = await session.executeAsync(HANDLER_SCRIPT, [samples, texts]);
    await session.delete();

    // Report
    const ready = launches.map((l) => l.fromStart);
    console.log(`Tessival window figures (${binary})`);
    console.log(`spawn to page ready, ${launches.length} launches (process start to the end of the load event):`);
    console.log(`  median ${fixed(quantile(ready, 0.5), 0)} ms, min ${fixed(Math.min(...ready), 0)} ms, max ${fixed(Math.max(...ready), 0)} ms   [target <= 400 ms]`);
    console.log(`  DOMContentLoaded median ${fixed(quantile(launches.map((l) => l.contentLoadedFromStart), 0.5), 0)} ms;` +
      ` from the WebDriver request median ${fixed(quantile(launches.map((l) => l.fromRequest), 0.5), 0)} ms`);
    printTree(`live simulator, ABAT at depth ${DEPTH} (${levels} levels a side)`, live);
    printHandler('page handling a live depth-update', liveHandled);
    printTree(`synthetic ${DEPTH}-level book`, synthetic);
    printHandler(`page handling a ${DEPTH}-level depth-update`, syntheticHandled);
    if (options.json) {
      const treeFigures = (tree) => ({
        seconds: tree.elapsed, event_rate: tree.eventRate, cpu_percent: tree.cpu, x_cpu_percent: tree.xCpu,
        pss_end_kib: tree.pssEnd, pss_max_kib: tree.pssMax, rss_kib: tree.rss,
      });
      const handlerFigures = (handled) => ({
        samples: handled.handler.length, rows: handled.rows,
        median_ms: quantile(handled.handler, 0.5), p95_ms: quantile(handled.handler, 0.95),
        with_layout_median_ms: quantile(handled.withLayout, 0.5), with_layout_p95_ms: quantile(handled.withLayout, 0.95),
      });
      writeFileSync(options.json, `${JSON.stringify({
        depth: DEPTH,
        launch: { launches: ready.length, median_ms: quantile(ready, 0.5), min_ms: Math.min(...ready), max_ms: Math.max(...ready) },
        live: { levels, ...treeFigures(live), handler: handlerFigures(liveHandled) },
        synthetic: { levels: DEPTH, ...treeFigures(synthetic), handler: handlerFigures(syntheticHandled) },
      }, null, 2)}\n`);
    }
  } finally {
    await driver.stop();
    relay.kill('SIGTERM');
    await display.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

await main();
