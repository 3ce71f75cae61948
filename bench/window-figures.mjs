#!/usr/bin/env node
// Figures of the real window, each of the whole process tree (the program
// and its WebKit processes): time from spawn to the page ready, beside its
// floor (the same program and shell loading an empty page, launched in turn
// with it); CPU and PSS
// at depth 50 with the relay simulator streaming live (its book holds at most
// 16 levels a side); the live demo, the program at its default depth 15 on
// the simulator's live market at its default rates; synthetic 50-level books
// at ten "depth-update" events a second, delivered to the page through the
// bridge's event entry; a print burst, 2,000 prints a second from a second
// simulator at depth 15 for --burst-seconds, with PSS 10 s into it and at its
// end and how far the newest Time & Sales row is behind the relay; a steady
// 500 prints a second for --steady-seconds; the floor, a bare table with as many
// cells as the 50-level ladder, the same number of them changed ten times a
// second, in the same shell; the synthetic book again in the view of zones
// of 5 ticks, one row per price and volume at price; and the page's time to handle one
// "depth-update" of each kind; the depth heatmap open against closed (the
// live demo, and the 50-level book with heatmap columns beside it). Prints
// figures beside their targets; asserts nothing.
//
//   node bench/window-figures.mjs [--build DIR] [--seconds N] [--samples N]
//                                 [--launches N] [--burst-seconds N] [--steady-seconds N]
//                                 [--screenshot FILE.png] [--json FILE] [--split] [--heatmap-only]
//
// --seconds is the length of each other CPU measurement. Each row is also
// given as a ratio to the floor measured in the same run.
// --json also writes the figures to FILE as one JSON object.
// --split also records each row with perf and prints where its time goes
// (see time-split.mjs).
// Runs its own Xvfb, WebKitWebDriver and simulators on loopback ports.
//
// Where the time goes (--split, short rows of 10-25 s; release build on the
// 15-core AMD EPYC VM shared with other builds, load average 1-4;
// 2027-01-04, runtime of two threads, volume figures handed over in
// batches). Share of a core under perf, split by process, then within the
// process by library (groups of time-split.mjs):
//
// | row            | web process                         | UI process (and back end)         |
// |----------------|-------------------------------------|-----------------------------------|
// | 50 levels      | 14.6%: WebCore 69, kernel 15, script 11 | 2.0%: kernel 53, libc/GLib 18, WebCore 11 |
// | grouped 5, VAP | 10.6%: WebCore 58, script 18, kernel 18 | 1.7%: kernel 50, libc/GLib 19, WebCore 14 |
// | live demo      | 10.6%: WebCore 60, kernel 23, script 12 | 5.7%: kernel 52, libc/GLib 16, ours 8    |
// | 2,000 prints/s | 26.4%: WebCore 68, script 14, kernel 13 | 11.0%: kernel 55, ours 19, libc/GLib 15  |
// | 500 prints/s   | 18.1%: WebCore 59, kernel 20, script 15 | 8.2%: kernel 50, libc/GLib 16, ours 14   |
// | floor          | 7.6%: WebCore 61, kernel 23, script 8   | 2.7%: kernel 47, libc/GLib 21, WebCore 16 |
//
// WebCore (DOM, style, layout, paint recording; the libraries carry no
// symbols, so it is not split further) is the limit of every row: the
// page's own script is a tenth to a fifth of the web process. In the UI
// process the kernel's share is the runtime's threads waking each other:
// in Asio's scheduler each completion of the socket wait makes the thread
// that waited hand the reactor to an idle thread, so every idle runtime
// thread switches once per socket read (the simulator writes each frame as
// its own segment, and stamps stay those of the read that completed each
// record); two threads switch about 700-800 times a second each in the
// burst, as four did each. Read the CPU rows of a run without --split.
// The tree's PSS in a burst grows with the kept session (rewind keeps the
// last 30 minutes, up to its cap), which lives in the UI process; the burst
// row gives the kept session's bytes beside the PSS by process.
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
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
import { formatSplit, recordSplit } from './time-split.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { values: options } = parseArgs({
  options: {
    build: { type: 'string', default: join(root, 'build', 'dev') },
    seconds: { type: 'string', default: '30' },
    'burst-seconds': { type: 'string', default: '120' },
    'steady-seconds': { type: 'string', default: '60' },
    samples: { type: 'string', default: '200' },
    launches: { type: 'string', default: '5' },
    screenshot: { type: 'string' },
    json: { type: 'string' },
    split: { type: 'boolean', default: false },
    // Measures only the heatmap's rows (open against closed)
    'heatmap-only': { type: 'boolean', default: false },
  },
});
const binary = resolve(options.build, 'app/shell/tessival');
const relaySim = resolve(options.build, 'tools/tessival-relay-sim');
const emptyPage = resolve(options.build, 'bench/tessival-empty-page');
const DEPTH = 50;
// The print burst's simulator: prints a second, steady (no bursts of its own
// on top), over its live market at the default depth rate.
const BURST_TRADE_RATE = 2000;
const printArgs = (rate) => ['--trade-rate', String(rate), '--burst-factor', '1'];
// The steady row: a busy but ordinary tape.
const STEADY_TRADE_RATE = 500;
// PSS of the burst is compared from this far into it (Time & Sales full and
// every buffer grown) to its end.
const BURST_SETTLED_SECONDS = 10;

const quantile = (list, q) => {
  if (list.length === 0) return NaN;
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
};
const fixed = (x, digits = 1) => x.toFixed(digits);
const grouped = (x) => x.toLocaleString('en-US');

async function startRelay(port, extraArgs = []) {
  const relay = spawn(relaySim, ['--host', '127.0.0.1', '--port', String(port), ...extraArgs],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  relay.stdout.on('data', (chunk) => { output += chunk; });
  await waitFor(() => output.includes('listening on'), 10000, 'the relay simulator');
  return relay;
}

// Spawn to page ready: the program's start (from /proc) and the request
// that spawned it, to the end of the page's load event (its script has run
// and subscribed to the bridge).
async function measureLaunch(driver, args, program = binary) {
  const requested = Date.now();
  const session = await driver.newSession({ binary: program, args, scriptMs: 600000 });
  // A page loaded from a string (the floor) has no navigation entry; the
  // older timing object has the same moments, in ms since the epoch.
  const timing = await session.execute(`
    const navigation = performance.getEntriesByType('navigation')[0];
    if (navigation) {
      return { origin: performance.timeOrigin, loaded: navigation.loadEventEnd,
               contentLoaded: navigation.domContentLoadedEventEnd };
    }
    const old = performance.timing;
    return { origin: 0, loaded: old.loadEventEnd, contentLoaded: old.domContentLoadedEventEnd };`);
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

// Opens (true) or closes the depth heatmap through the view, as `h` does,
// and waits for the panel to show it.
const HEATMAP_SCRIPT = `
  const [open] = args;
  await window.tessival.invoke('set_view', { heatmap: open });
  await new Promise((resolve) => {
    const check = () => (document.getElementById('heatmap').hidden === !open ? resolve() : requestAnimationFrame(check));
    check();
  });`;

// Heatmap columns beside the synthetic book, ten a second as the back end
// sends them while the panel is open: one 100 ms column of 512 rows, its
// book's 50 levels a side resting around the mid, a print
// ([t_ms, price, size, side]) in every other.
const HEATMAP_FEED_SCRIPT = `
  let t = 1000000;
  const rows = 512;
  window.__figuresHeatmap = setInterval(() => {
    const cells = new Uint8Array(rows);
    for (let i = 0; i < 50; i++) {
      cells[256 - 2 - i] = 40 + ((i * 37 + t / 100) % 200);
      cells[256 + 1 + i] = 40 + ((i * 53 + t / 100) % 200);
    }
    let text = '';
    for (const b of cells) text += String.fromCharCode(b);
    const column = { t_ms: t, bid: 33.9, ask: 33.91, low: 33.9 - 2.55, scale: 20000, cells: btoa(text) };
    const prints = (t / 100) % 2 === 0 ? [[t + 50, 33.91, 300, 'buy']] : [];
    window.__tessivalDispatch('heatmap-columns', JSON.stringify({ column_ms: 100, price_step: 0.01, columns: [column], prints }));
    t += 100;
  }, 100);`;

// Feeds the page synthetic payloads through the bridge's event entry at
// ten a second, as the back end would, until stopped.
const FEED_SCRIPT = `
  const [texts] = args;
  let next = 0;
  window.__figuresFeed = setInterval(() => {
    window.__tessivalDispatch('depth-update', texts[next++ % texts.length]);
  }, 100);`;

// Watches the ladder for `updates` updates of the synthetic feed: the cells
// whose text each update changed (text written into a cell, or the cells of
// a row it added), and the ladder's rows and cells after the last one.
const CHANGES_SCRIPT = `
  const [updates] = args;
  const book = document.getElementById('book-body');
  const changed = [];
  await new Promise((resolve) => {
    const observer = new MutationObserver((records) => {
      const cells = new Set();
      for (const record of records) {
        if (record.type === 'characterData') {
          cells.add(record.target.parentNode);
        } else {
          for (const node of record.addedNodes) for (const cell of node.cells ?? []) cells.add(cell);
        }
      }
      changed.push(cells.size);
      if (changed.length >= updates) {
        observer.disconnect();
        resolve();
      }
    });
    observer.observe(book, { characterData: true, childList: true, subtree: true });
  });
  let cells = 0;
  for (const row of book.rows) cells += row.cells.length;
  return { changed, rows: book.rows.length, cells };`;

// The floor: the page's style sheets removed and its body replaced by one
// plain table of rows x columns cells (fixed width, no other style); then,
// ten times a second, new text in `changed` of its cells, spread over the
// table and shifted by one cell each time.
const FLOOR_SCRIPT = `
  const [rows, columns, changed] = args;
  for (const sheet of document.querySelectorAll('link[rel="stylesheet"], style')) sheet.remove();
  const style = document.createElement('style');
  style.textContent = 'table { table-layout: fixed; } td { width: 4em; }';
  document.head.appendChild(style);
  const table = document.createElement('table');
  const texts = [];
  for (let r = 0; r < rows; r++) {
    const row = table.insertRow();
    for (let c = 0; c < columns; c++) {
      const text = document.createTextNode(String(100 + ((r * columns + c) % 900)));
      row.insertCell().appendChild(text);
      texts.push(text);
    }
  }
  const body = document.createElement('body');
  body.appendChild(table);
  document.body.replaceWith(body);
  const stride = texts.length / changed;
  let tick = 0;
  window.__figuresFloor = setInterval(() => {
    tick += 1;
    for (let i = 0; i < changed; i++) {
      texts[(Math.floor(i * stride) + tick) % texts.length].data = String(100 + ((tick * 37 + i) % 900));
    }
    window.__figuresCounts.floor += 1;
  }, 100);
  return texts.length;`;

// Every 50 ms, how far the newest Time & Sales row is behind the relay: the
// local time of day now, in ms, minus the row's time text (HH:MM:SS.mmm,
// the simulator's local time when it sent the print). Every sample counts,
// whether or not a new print came since the last one.
const LAG_SCRIPT = `
  const tas = document.getElementById('tas-body');
  const DAY_MS = 86400000;
  const lag = { samples: [], unreadable: 0 };
  window.__figuresLag = lag;
  window.__figuresLagTimer = setInterval(() => {
    const row = tas.rows[0];
    if (!row) return;
    const time = /^(\\d{2}):(\\d{2}):(\\d{2})\\.(\\d{3})$/.exec(row.cells[0].textContent);
    if (!time) {
      lag.unreadable += 1;
      return;
    }
    const now = new Date();
    const nowMs = ((now.getHours() * 60 + now.getMinutes()) * 60 + now.getSeconds()) * 1000 + now.getMilliseconds();
    let behind = nowMs - (((Number(time[1]) * 60 + Number(time[2])) * 60 + Number(time[3])) * 1000 + Number(time[4]));
    if (behind < -DAY_MS / 2) behind += DAY_MS;  // midnight came in between
    lag.samples.push(behind);
  }, 50);`;

const STOP_LAG_SCRIPT = `
  clearInterval(window.__figuresLagTimer);
  return window.__figuresLag;`;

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

// The same book in zones of five ticks, each zone with its volume at price,
// as the back end sends it while the view groups by 5 and shows the column.
function syntheticViewPayload(levels, seed) {
  const payload = JSON.parse(syntheticPayload(levels, seed));
  const zone = (level, i, sign) => ({
    ...level, price: Math.round((12.5 + sign * (0.05 + i * 0.05)) * 1e4) / 1e4,
  });
  payload.bids = payload.bids.map((level, i) => zone(level, i, -1));
  payload.asks = payload.asks.map((level, i) => zone(level, i, 1));
  payload.grouping = 5;
  payload.volume_at_price = [...payload.bids, ...payload.asks].map((level, i) => ({
    price: level.price, bought: 100 * ((i * 7 + seed) % 13), sold: 100 * ((i * 5 + seed) % 11), between: 100 * (i % 3),
  }));
  return JSON.stringify(payload);
}

// The page's view: zones of 5, one row per price, the volume column; or the default view.
const VIEW_SCRIPT = `
  const shown = arguments[0];
  window.__tessivalDispatch('view', JSON.stringify({
    grouping: shown ? 5 : 1, rows: shown ? 'per_price' : 'per_exchange', volume_at_price: shown,
    tas_min_size: 0, tas_hidden_exchanges: [], tas_large_only: false, theme: 'default', text_step: 0,
  }));`;

// Counters in the page: "depth-update" events, prints and the batches of
// prints (each run of prints within one delivery) the bridge delivered, the
// deliveries that carried either, and updates of the floor's table;
// installed once per page.
const COUNTERS_SCRIPT = `
  if (!window.__figuresCounts) {
    window.__figuresCounts = { depth: 0, prints: 0, printBatches: 0, deliveries: 0, floor: 0 };
    // A delivery runs its events in one task: the first of them counts it.
    let inDelivery = false;
    const delivered = () => {
      if (inDelivery) return;
      inDelivery = true;
      window.__figuresCounts.deliveries += 1;
      queueMicrotask(() => { inDelivery = false; });
    };
    window.tessival.listen('depth-update', () => {
      window.__figuresCounts.depth += 1;
      delivered();
    });
    window.tessival.listenBatch('trade-update', (prints) => {
      window.__figuresCounts.prints += prints.length;
      window.__figuresCounts.printBatches += 1;
      delivered();
    });
  }
  return window.__figuresCounts;`;

// Voluntary context switches of each thread of the program's own process
// (back end and GTK): thread id -> { name, switches }. A thread that ends
// between two readings is left out of the rates.
function threadSwitches(pid) {
  const threads = new Map();
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      const status = readFileSync(`/proc/${pid}/task/${tid}/status`, 'utf8');
      const switches = Number(/^voluntary_ctxt_switches:\s+(\d+)$/m.exec(status)?.[1]);
      const name = readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
      threads.set(tid, { name, switches });
    } catch {
      // the thread ended while it was read
    }
  }
  return threads;
}

// Switches a second of each thread seen at both readings, busiest first.
function switchRates(before, after, seconds) {
  const rates = [];
  for (const [tid, { name, switches }] of after) {
    const start = before.get(tid);
    if (start) rates.push({ tid, name, rate: (switches - start.switches) / seconds });
  }
  return rates.sort((a, b) => b.rate - a.rate);
}

// CPU and PSS of the program's process tree over `seconds`, and the CPU of
// `outside` ([name, pid] pairs: Xvfb, a simulator), which are not in it.
async function measureTree(session, outside, seconds) {
  const countsBefore = await session.execute(COUNTERS_SCRIPT);
  const before = treeUsage(session.pid);
  const switchesBefore = threadSwitches(session.pid);
  const outsideBefore = outside.map(([, pid]) => cpuTicks(pid));
  const pssSamples = [];
  const split = options.split
    ? recordSplit([...processTree(session.pid), ...outside.map(([, pid]) => pid)], seconds) : Promise.resolve(undefined);
  const startedAt = Date.now();
  for (let s = 0; s < seconds; s += 5) {
    await sleep(Math.min(5, seconds - s) * 1000);
    pssSamples.push(treeUsage(session.pid).pss);
  }
  const elapsed = (Date.now() - startedAt) / 1000;
  const after = treeUsage(session.pid);
  const switchesAfter = threadSwitches(session.pid);
  const countsAfter = await session.execute(COUNTERS_SCRIPT);
  const timeSplit = await split;
  const percent = (ticks) => (ticks / CLOCK_TICKS_PER_SECOND / elapsed) * 100;
  const rate = (name) => (countsAfter[name] - countsBefore[name]) / elapsed;
  return {
    elapsed,
    split: timeSplit,
    eventRate: rate('depth'),
    printRate: rate('prints'),
    printBatchRate: rate('printBatches'),
    deliveryRate: rate('deliveries'),
    floorRate: rate('floor'),
    cpu: percent(after.ticks - before.ticks),
    switches: switchRates(switchesBefore, switchesAfter, elapsed),
    outside: outside.map(([name, pid], i) => ({ name, cpu: percent(cpuTicks(pid) - outsideBefore[i]) })),
    pssStart: before.pss,
    pssEnd: after.pss,
    pssMax: Math.max(before.pss, ...pssSamples, after.pss),
    rss: after.rss,
    parts: after.parts.map((part) => ({
      ...part, cpu: percent(part.ticks - (before.parts.find((p) => p.pid === part.pid)?.ticks ?? 0)),
    })),
  };
}

const target = (text) => (text ? `   [target ${text}]` : '');

function printTree(title, tree, { cpuTarget, pssTarget = '<= 220 MB' } = {}) {
  const rates = [`${fixed(tree.eventRate)} depth-update events/s`];
  if (tree.printRate > 0) {
    rates.push(`${fixed(tree.printRate)} prints/s in ${fixed(tree.printBatchRate)} batches/s,` +
      ` ${fixed(tree.deliveryRate)} deliveries/s`);
  }
  if (tree.floorRate > 0) rates.push(`${fixed(tree.floorRate)} table updates/s`);
  console.log(`${title}: ${rates.join(', ')} over ${fixed(tree.elapsed)} s`);
  console.log(`  CPU of the process tree: ${fixed(tree.cpu)}% of one core${target(cpuTarget)}`);
  for (const part of tree.parts) {
    console.log(`    ${part.name.padEnd(16)} ${fixed(part.cpu).padStart(5)}%   PSS ${fixed(part.pss / 1024).padStart(6)} MiB`);
  }
  for (const { name, cpu } of tree.outside) console.log(`    (${name}, outside the tree: ${fixed(cpu)}%)`);
  console.log(`  PSS of the process tree: ${fixed(tree.pssEnd / 1024)} MiB at the end, max ${fixed(tree.pssMax / 1024)} MiB` +
    ` (RSS ${fixed(tree.rss / 1024)} MiB)${target(pssTarget)}`);
  if (tree.split !== undefined) {
    console.log('  where the time goes (perf, by process and library):');
    for (const line of formatSplit(tree.split)) console.log(line);
  }
}

// The threads of the program's own process by voluntary context switches a
// second, the busiest first.
function printSwitches(tree, most) {
  const busiest = tree.switches[0];
  console.log(`  voluntary context switches a second, threads of the program's process: busiest` +
    ` ${busiest ? `${busiest.name} ${fixed(busiest.rate, 0)}` : 'none'}   [target <= ${most} for every thread]`);
  console.log('    ' + tree.switches.slice(0, 8).map(({ name, tid, rate }) => `${name}(${tid}) ${fixed(rate, 0)}`).join(', '));
}

function printHandler(title, handled) {
  console.log(`${title}: ${handled.handler.length} samples of ten deliveries, ${handled.rows} ladder rows`);
  console.log(`  handler alone (JSON parse + rebuild): median ${fixed(quantile(handled.handler, 0.5), 2)} ms,` +
    ` p95 ${fixed(quantile(handled.handler, 0.95), 2)} ms   [target <= 3 ms median]`);
  console.log(`  handler with layout:                  median ${fixed(quantile(handled.withLayout, 0.5), 2)} ms,` +
    ` p95 ${fixed(quantile(handled.withLayout, 0.95), 2)} ms`);
}

const relayArgs = (port, depth) => ['ABAT', ...(depth === undefined ? [] : ['--depth', String(depth)]),
  '--remote', `ws://127.0.0.1:${port}/api/ws/l2`, '--luld-ws-url', `ws://127.0.0.1:${port}/api/ws/luld`];

// A session of the program on a simulator, once its first ladder is drawn.
async function connectedSession(driver, args) {
  const { session } = await measureLaunch(driver, args);
  await waitFor(() => session.execute(
    "return document.getElementById('book-body').rows.length > 0"), 15000, 'the first ladder');
  await session.execute(COUNTERS_SCRIPT);
  return session;
}

// The back end's kept session: its bytes in memory and its cap; null for
// a build that cannot tell.
const keptSession = (session) => session.executeAsync(`
  try {
    return await window.tessival.invoke('get_kept_session', {});
  } catch {
    return null;
  }`);

const shownDepth = async (session) =>
  Number(await session.execute("return document.getElementById('depth-value').textContent;"));

const nextLevels = (session) => session.executeAsync(`
  return new Promise((resolve) => window.tessival.listen('depth-update', (p) => resolve(p.bids.length)));`);

// The display, a home, the live simulator and WebDriver every measurement
// uses; the print simulator of the print runs while one runs.
async function startRig() {
  const display = await startDisplay();
  const home = mkdtempSync(join(tmpdir(), 'tessival-figures-'));
  const relayPort = await freePort();
  const relay = await startRelay(relayPort);
  const driver = await WebDriver.start({ ...process.env, DISPLAY: display.name, HOME: home, NO_COLOR: '1' });
  return { display, home, relayPort, relay, driver, xvfb: ['Xvfb', display.pid], printRelay: null };
}

async function stopRig(rig) {
  await rig.driver.stop();
  rig.relay.kill('SIGTERM');
  rig.printRelay?.kill('SIGTERM');
  await rig.display.stop();
  rmSync(rig.home, { recursive: true, force: true });
}

// Launches: spawn to page ready, ours and the floor's in turn.
async function measureLaunches(rig, args) {
  const launches = [];
  const floorLaunches = [];
  for (let i = 0; i < Number(options.launches); i++) {
    for (const [program, list] of [[binary, launches], [emptyPage, floorLaunches]]) {
      const launch = await measureLaunch(rig.driver, args, program);
      list.push(launch);
      await launch.session.delete();
      await sleep(300);
    }
  }
  return { launches, floorLaunches };
}

// At depth 50 in one session: live on the simulator's book (it holds at most
// 16 levels a side); synthetic 50-level books at ten a second, through the
// same entry, with the ladder's cells and how many of them each update
// changes; the same in the view of zones of 5, one row per price and volume
// at price; and the floor, in the same shell: a bare table of the ladder's
// cells, the same number of them changed at the same rate.
async function measureDepth50(rig, args) {
  const seconds = Number(options.seconds);
  const samples = Number(options.samples);
  const { xvfb } = rig;
  const session = await connectedSession(rig.driver, args);
  await sleep(5000);
  const live = await measureTree(session, [xvfb, ['relay simulator', rig.relay.pid]], seconds);
  const levels = await nextLevels(session);
  if (options.screenshot) {
    await session.execute('return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
    writeFileSync(options.screenshot, Buffer.from(await session.screenshot(), 'base64'));
  }
  const liveHandled = await session.executeAsync(HANDLER_SCRIPT, [samples, []]);

  await session.executeAsync("await window.tessival.invoke('disconnect', {});");
  const texts = Array.from({ length: 10 }, (_, i) => syntheticPayload(DEPTH, i));
  await session.executeAsync(FEED_SCRIPT, [texts]);
  await sleep(3000);
  const synthetic = await measureTree(session, [xvfb], seconds);
  const ladder = await session.executeAsync(CHANGES_SCRIPT, [20]);
  await session.execute('clearInterval(window.__figuresFeed);');
  const syntheticHandled = await session.executeAsync(HANDLER_SCRIPT, [samples, texts]);

  await session.execute(VIEW_SCRIPT, [true]);
  const viewTexts = Array.from({ length: 10 }, (_, i) => syntheticViewPayload(DEPTH, i));
  await session.executeAsync(FEED_SCRIPT, [viewTexts]);
  await sleep(3000);
  const viewed = await measureTree(session, [xvfb], seconds);
  await session.execute('clearInterval(window.__figuresFeed);');
  await session.execute(VIEW_SCRIPT, [false]);

  const changedPerUpdate = Math.max(1, Math.round(ladder.changed.reduce((a, b) => a + b, 0) / ladder.changed.length));
  const columns = Math.round(ladder.cells / ladder.rows);
  const floorCells = await session.executeAsync(FLOOR_SCRIPT, [ladder.rows, columns, changedPerUpdate]);
  await sleep(3000);
  const floor = await measureTree(session, [xvfb], seconds);
  await session.execute('clearInterval(window.__figuresFloor);');
  await session.delete();
  return {
    live, levels, liveHandled, synthetic, ladder, syntheticHandled, viewed, changedPerUpdate, columns, floorCells, floor,
  };
}

// The live demo: the program at its default depth on the live market.
async function measureDemo(rig) {
  const demo = await connectedSession(rig.driver, relayArgs(rig.relayPort));
  await sleep(5000);
  const demoTree = await measureTree(demo, [rig.xvfb, ['relay simulator', rig.relay.pid]], Number(options.seconds));
  const demoLevels = await nextLevels(demo);
  const demoDepth = await shownDepth(demo);
  await demo.delete();
  return { demoTree, demoLevels, demoDepth };
}

// Prints from a second simulator at `rate` a second, the program at its
// default depth, measured once Time & Sales is full: the first
// `settledSeconds`, then the rest (CPU of the rest, PSS from its start to
// its end).
async function measurePrints(rig, rate, runSeconds, settledSeconds) {
  const port = await freePort();
  rig.printRelay = await startRelay(port, printArgs(rate));
  const outside = [rig.xvfb, ['print simulator', rig.printRelay.pid]];
  const printSession = await connectedSession(rig.driver, relayArgs(port));
  const rows = await waitFor(() => printSession.execute(
    "const n = document.getElementById('tas-body').rows.length; return n >= 200 ? n : 0;"), 15000, 'a full Time & Sales');
  await printSession.execute(LAG_SCRIPT);
  const settled = settledSeconds > 0 ? await measureTree(printSession, outside, settledSeconds) : null;
  const keptStart = await keptSession(printSession);
  const tree = await measureTree(printSession, outside, runSeconds - settledSeconds);
  const keptEnd = await keptSession(printSession);
  const printLag = await printSession.execute(STOP_LAG_SCRIPT);
  const printDepth = await shownDepth(printSession);
  await printSession.delete();
  rig.printRelay.kill('SIGTERM');
  rig.printRelay = null;
  return { rows, settled, tree, lag: printLag, depth: printDepth, keptStart, keptEnd };
}

// The depth heatmap open against closed, each pair measured in turn in one
// session: the live demo (the back end sending live columns while it is
// open), and the synthetic 50-level book at ten updates a second with ten
// heatmap-columns events a second beside it.
async function measureHeatmap(rig) {
  const seconds = Number(options.seconds);
  const { xvfb } = rig;
  const demo = await connectedSession(rig.driver, relayArgs(rig.relayPort));
  await sleep(3000);
  const demoClosed = await measureTree(demo, [xvfb], seconds);
  await demo.executeAsync(HEATMAP_SCRIPT, [true]);
  await sleep(3000);
  const demoOpen = await measureTree(demo, [xvfb], seconds);
  await demo.executeAsync(HEATMAP_SCRIPT, [false]);
  await demo.executeAsync("await window.tessival.invoke('disconnect', {});");
  const texts = Array.from({ length: 10 }, (_, i) => syntheticPayload(DEPTH, i));
  await demo.executeAsync(FEED_SCRIPT, [texts]);
  await sleep(3000);
  const syntheticClosed = await measureTree(demo, [xvfb], seconds);
  await demo.executeAsync(HEATMAP_SCRIPT, [true]);
  await demo.execute(HEATMAP_FEED_SCRIPT);
  await sleep(3000);
  const syntheticOpen = await measureTree(demo, [xvfb], seconds);
  await demo.execute('clearInterval(window.__figuresFeed); clearInterval(window.__figuresHeatmap);');
  await demo.executeAsync(HEATMAP_SCRIPT, [false]);
  await demo.delete();
  return { demoClosed, demoOpen, syntheticClosed, syntheticOpen };
}

function printHeatmap({ demoClosed, demoOpen, syntheticClosed, syntheticOpen }) {
  console.log('depth heatmap open / closed, CPU of the process tree (each pair in turn, this run):');
  for (const [name, open, closed] of [
    ['live demo, depth 15', demoOpen, demoClosed],
    [`${DEPTH} levels, 10 updates/s`, syntheticOpen, syntheticClosed],
  ]) {
    console.log(`  ${name.padEnd(28)} open ${fixed(open.cpu)}%, closed ${fixed(closed.cpu)}% = ${fixed(open.cpu / closed.cpu, 2)} x` +
      `   [target <= 1.30 x]; PSS max ${fixed(open.pssMax / 1024)} / ${fixed(closed.pssMax / 1024)} MiB`);
  }
}

const heatmapJson = ({ demoClosed, demoOpen, syntheticClosed, syntheticOpen }) => ({
  live_demo_open_cpu_percent: demoOpen.cpu, live_demo_closed_cpu_percent: demoClosed.cpu,
  live_demo_open_over_closed: demoOpen.cpu / demoClosed.cpu,
  synthetic_open_cpu_percent: syntheticOpen.cpu, synthetic_closed_cpu_percent: syntheticClosed.cpu,
  synthetic_open_over_closed: syntheticOpen.cpu / syntheticClosed.cpu,
});

async function measureAll(rig) {
  const args = relayArgs(rig.relayPort, DEPTH);
  const launched = await measureLaunches(rig, args);
  const depth50 = await measureDepth50(rig, args);
  const demo = await measureDemo(rig);
  const heatmap = await measureHeatmap(rig);
  const burstRun = await measurePrints(rig, BURST_TRADE_RATE, Number(options['burst-seconds']), BURST_SETTLED_SECONDS);
  const steadyRun = await measurePrints(rig, STEADY_TRADE_RATE, Number(options['steady-seconds']), 0);
  const burst = { ...burstRun.tree, pssStart: burstRun.settled.pssStart };
  return { ...launched, ...depth50, ...demo, heatmap, burstRun, steadyRun, burst };
}

// How much the kept session grew in the burst, and the tree's growth
// besides it, in percent of the tree at 10 s in; nulls for a build that
// cannot tell.
function keptGrowth({ keptStart, keptEnd }, burst, burstPssSettled) {
  if (!keptStart || !keptEnd) return { keptGrowthKib: null, growthBesideKept: null };
  const keptGrowthKib = (keptEnd.memory_bytes - keptStart.memory_bytes) / 1024;
  return { keptGrowthKib, growthBesideKept: ((burst.pssEnd - burstPssSettled - keptGrowthKib) / burstPssSettled) * 100 };
}

// What the figures reading needs besides the measurements.
function derived({ launches, floorLaunches, burstRun, burst }) {
  const burstPssSettled = burstRun.tree.pssStart;
  return {
    ready: launches.map((l) => l.fromStart),
    floorReady: floorLaunches.map((l) => l.fromStart),
    burstPssSettled,
    growth: ((burst.pssEnd - burstPssSettled) / burstPssSettled) * 100,
    lag: burstRun.lag,
    lagMedian: quantile(burstRun.lag.samples, 0.5),
    lagMax: burstRun.lag.samples.length > 0 ? Math.max(...burstRun.lag.samples) : NaN,
    ...keptGrowth(burstRun, burst, burstPssSettled),
  };
}

function report(figures) {
  const {
    launches, live, levels, liveHandled, demoTree, demoDepth, demoLevels, synthetic, viewed, ladder, changedPerUpdate,
    syntheticHandled, burst, burstRun, steadyRun, floor, floorCells, columns,
  } = figures;
  const { ready, floorReady, burstPssSettled, growth, lag, lagMedian, lagMax, keptGrowthKib, growthBesideKept } =
    derived(figures);
  const burstDepth = burstRun.depth;
  const tasRows = burstRun.rows;
  console.log(`Tessival window figures (${binary})`);
  console.log(`spawn to page ready, ${launches.length} launches (process start to the end of the load event):`);
  console.log(`  median ${fixed(quantile(ready, 0.5), 0)} ms, min ${fixed(Math.min(...ready), 0)} ms, max ${fixed(Math.max(...ready), 0)} ms   [target <= 400 ms]`);
  console.log(`  floor (the same program and shell loading an empty page): median ${fixed(quantile(floorReady, 0.5), 0)} ms,` +
    ` min ${fixed(Math.min(...floorReady), 0)} ms, max ${fixed(Math.max(...floorReady), 0)} ms;` +
    ` ours / floor ${fixed(quantile(ready, 0.5) / quantile(floorReady, 0.5), 2)} x   [target <= 1.25 x]`);
  console.log(`  DOMContentLoaded median ${fixed(quantile(launches.map((l) => l.contentLoadedFromStart), 0.5), 0)} ms;` +
    ` from the WebDriver request median ${fixed(quantile(launches.map((l) => l.fromRequest), 0.5), 0)} ms`);
  printTree(`live simulator, ABAT at depth ${DEPTH} (${levels} levels a side)`, live);
  printHandler('page handling a live depth-update', liveHandled);
  printTree(`live demo, ABAT at the default depth ${demoDepth} (${demoLevels} levels a side), simulator at its default rates`,
    demoTree, { cpuTarget: '<= 12%' });
  printTree(`synthetic ${DEPTH}-level book`, synthetic, { cpuTarget: '<= 15%' });
  printTree(`synthetic ${DEPTH}-level book, grouping 5, one row per price, volume at price`, viewed, { cpuTarget: '' });
  console.log(`  ladder: ${ladder.rows} rows, ${ladder.cells} cells; text changed per update: median` +
    ` ${quantile(ladder.changed, 0.5)}, mean ${fixed(changedPerUpdate, 0)} cells` +
    ` (${fixed((changedPerUpdate / ladder.cells) * 100)}%) over ${ladder.changed.length} updates`);
  printHandler(`page handling a ${DEPTH}-level depth-update`, syntheticHandled);
  printTree(`print burst, ${grouped(BURST_TRADE_RATE)} prints/s from the simulator, ABAT at depth ${burstDepth}` +
    ` (CPU from ${BURST_SETTLED_SECONDS} s into it)`, burst, { cpuTarget: '<= 2.0 x the floor' });
  printSwitches(burst, 200);
  console.log(`  PSS when Time & Sales was full (${tasRows} rows) ${fixed(burstRun.settled.pssStart / 1024)} MiB,` +
    ` ${BURST_SETTLED_SECONDS} s into the burst ${fixed(burstPssSettled / 1024)} MiB,` +
    ` at the end ${fixed(burst.pssEnd / 1024)} MiB: growth from ${BURST_SETTLED_SECONDS} s ${fixed(growth, 2)}%   [target within 2%]`);
  const settledParts = burstRun.settled.parts;
  console.log('  PSS by process, 10 s into the burst -> at the end: ' + burst.parts.map((part) => {
    const at10 = settledParts.find((p) => p.pid === part.pid);
    return `${part.name} ${at10 ? fixed(at10.pss / 1024) : '?'} -> ${fixed(part.pss / 1024)} MiB`;
  }).join(', '));
  const { keptStart, keptEnd } = burstRun;
  if (keptGrowthKib !== null) {
    console.log(`  kept session (rewind), 10 s into the burst -> at the end: ${fixed(keptStart.memory_bytes / 2 ** 20)} ->` +
      ` ${fixed(keptEnd.memory_bytes / 2 ** 20)} MiB of its cap of ${fixed(keptEnd.byte_cap / 2 ** 20, 0)} MiB;` +
      ` the tree's growth besides it ${fixed(growthBesideKept, 2)}%   [target within 2%]`);
  }
  console.log(`  newest Time & Sales row behind the relay, ${lag.samples.length} samples every 50 ms` +
    ` (${fixed(burst.elapsed * 20, 0)} due): median ${fixed(lagMedian, 0)} ms, p95 ${fixed(quantile(lag.samples, 0.95), 0)} ms,` +
    ` max ${fixed(lagMax, 0)} ms   [target median <= 100 ms, max <= 250 ms]`);
  printTree(`steady prints, ${grouped(STEADY_TRADE_RATE)} prints/s from the simulator, ABAT at depth ${steadyRun.depth}`,
    steadyRun.tree, { cpuTarget: '<= 1.3 x the floor' });
  printTree(`floor: a bare table of ${floorCells} cells (${ladder.rows} x ${columns}), ${changedPerUpdate} changed` +
    ' ten times a second, same shell', floor, { pssTarget: '' });
  const ratios = [
    [`${DEPTH} levels, 10 updates/s`, synthetic, 1.15],
    [`${DEPTH} levels, grouped 5, per price, VAP`, viewed, 1.15],
    ['live demo, depth 15', demoTree, 1.0],
    [`print burst, ${grouped(BURST_TRADE_RATE)}/s`, burst, 2.0],
    [`steady prints, ${grouped(STEADY_TRADE_RATE)}/s`, steadyRun.tree, 1.3],
  ];
  console.log('window / floor, CPU of the process tree (the floor measured above, in this run):');
  for (const [name, tree, most] of ratios) {
    console.log(`  ${name.padEnd(28)} ${fixed(tree.cpu).padStart(6)}% = ${fixed(tree.cpu / floor.cpu, 2)} x   [target <= ${fixed(most, 2)} x]`);
  }
  printHeatmap(figures.heatmap);
  console.log('window / floor, PSS of the process tree:');
  console.log(`  quiet (${DEPTH} levels, 10 updates/s, max) ${fixed(synthetic.pssMax / floor.pssMax, 2)} x,` +
    ` end of the burst ${fixed(burst.pssEnd / floor.pssMax, 2)} x   [target <= 1.05 x]`);
}

function figuresJson(figures) {
  const {
    live, levels, liveHandled, demoTree, demoDepth, demoLevels, synthetic, viewed, ladder, changedPerUpdate,
    syntheticHandled, burst, burstRun, steadyRun, floor, floorCells, columns,
  } = figures;
  const { ready, floorReady, burstPssSettled, growth, lag, lagMedian, lagMax, keptGrowthKib, growthBesideKept } =
    derived(figures);
  const burstDepth = burstRun.depth;
  const treeFigures = (tree) => ({
    seconds: tree.elapsed, event_rate: tree.eventRate, print_rate: tree.printRate,
    print_batch_rate: tree.printBatchRate, delivery_rate: tree.deliveryRate, cpu_percent: tree.cpu,
    x_cpu_percent: tree.outside.find((o) => o.name === 'Xvfb').cpu,
    pss_start_kib: tree.pssStart, pss_end_kib: tree.pssEnd, pss_max_kib: tree.pssMax, rss_kib: tree.rss,
    processes: tree.parts.map((part) => ({ name: part.name, cpu_percent: part.cpu, pss_kib: part.pss })),
    thread_switches_per_s: tree.switches.map(({ name, tid, rate }) => ({ name, tid: Number(tid), rate })),
  });
  const handlerFigures = (handled) => ({
    samples: handled.handler.length, rows: handled.rows,
    median_ms: quantile(handled.handler, 0.5), p95_ms: quantile(handled.handler, 0.95),
    with_layout_median_ms: quantile(handled.withLayout, 0.5), with_layout_p95_ms: quantile(handled.withLayout, 0.95),
  });
  return `${JSON.stringify({
    depth: DEPTH,
    launch: {
      launches: ready.length, median_ms: quantile(ready, 0.5), min_ms: Math.min(...ready), max_ms: Math.max(...ready),
      floor_median_ms: quantile(floorReady, 0.5), over_floor: quantile(ready, 0.5) / quantile(floorReady, 0.5),
    },
    live: { levels, ...treeFigures(live), handler: handlerFigures(liveHandled) },
    live_demo: { depth: demoDepth, levels: demoLevels, ...treeFigures(demoTree) },
    synthetic: {
      levels: DEPTH, ...treeFigures(synthetic), handler: handlerFigures(syntheticHandled),
      ladder_rows: ladder.rows, ladder_cells: ladder.cells, changed_cells_per_update: changedPerUpdate,
    },
    synthetic_view: { levels: DEPTH, grouping: 5, rows: 'per_price', volume_at_price: true, ...treeFigures(viewed) },
    burst: {
      depth: burstDepth, trade_rate: BURST_TRADE_RATE, ...treeFigures(burst),
      simulator_cpu_percent: burst.outside.find((o) => o.name === 'print simulator').cpu,
      pss_settled_kib: burstPssSettled, pss_growth_percent: growth, window_over_floor_cpu: burst.cpu / floor.cpu,
      kept_session: keptGrowthKib === null ? null : {
        settled_bytes: burstRun.keptStart.memory_bytes, end_bytes: burstRun.keptEnd.memory_bytes,
        cap_bytes: burstRun.keptEnd.byte_cap, growth_beside_percent: growthBesideKept,
      },
      lag: {
        samples: lag.samples.length, unreadable: lag.unreadable,
        median_ms: lagMedian, p95_ms: quantile(lag.samples, 0.95), max_ms: lagMax,
      },
    },
    steady: {
      depth: steadyRun.depth, trade_rate: STEADY_TRADE_RATE, ...treeFigures(steadyRun.tree),
      window_over_floor_cpu: steadyRun.tree.cpu / floor.cpu,
    },
    heatmap: heatmapJson(figures.heatmap),
    floor: {
      rows: ladder.rows, columns, cells: floorCells, changed_cells_per_update: changedPerUpdate,
      update_rate: floor.floorRate, ...treeFigures(floor),
      window_over_floor_cpu: synthetic.cpu / floor.cpu, window_over_floor_pss: synthetic.pssMax / floor.pssMax,
    },
  }, null, 2)}\n`;
}

async function main() {
  const rig = await startRig();
  try {
    if (options['heatmap-only']) {
      const figures = await measureHeatmap(rig);
      printHeatmap(figures);
      if (options.json) writeFileSync(options.json, `${JSON.stringify({ heatmap: heatmapJson(figures) }, null, 2)}\n`);
      return;
    }
    const figures = await measureAll(rig);
    report(figures);
    if (options.json) writeFileSync(options.json, figuresJson(figures));
  } finally {
    await stopRig(rig);
  }
}

await main();
