#!/usr/bin/env node
// Runs every benchmark against one release build and prints one table of
// figures, each with its unit and its target, then the machine they were
// measured on. bench/run builds first and calls this; run it directly only
// on a build that has the targets listed in bench/run.
//
//   node bench/run.mjs --build DIR [--quick] [--only GROUPS]
//
// Ingest: each client gets its own `tessival-relay-sim --flood N --seed 1`
// on a free loopback port, so every client reads the same frames (the
// flood repeats one cycle of market changes; N differs only to keep slow
// clients' runs short). Core figures come from Google Benchmark's JSON
// output (repetitions interleaved, so that a change in the machine's load
// falls on every benchmark alike); the window's from
// bench/window-figures.mjs --json; the page's drawing of a heatmap range
// from tests/page/measure-heatmap.js --json. Logs of every
// step go to DIR/bench-logs/.
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { cpus, loadavg } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const { values: options } = parseArgs({
  options: {
    build: { type: 'string', default: join(root, 'build', 'release') },
    quick: { type: 'boolean', default: false },
    // Measures only the groups named (comma-separated: core, ingest, rewind, day, save, window, page)
    only: { type: 'string' },
  },
});
const only = options.only ? new Set(options.only.split(',')) : null;
const build = resolve(options.build);
const logs = join(build, 'bench-logs');
mkdirSync(logs, { recursive: true });

// Every client's last ladder after one small flood, to show they all did the same work.
const CHECK_FRAMES = 50_000;

// Sizes of the full run and of the --quick smoke run.
const plan = options.quick
  ? { coreArgs: ['--benchmark_min_time=0.05'], ours: 2_000_000, count: 2_000_000, node: 300_000, python: 30_000,
      window: ['--seconds', '5', '--samples', '20', '--launches', '1', '--burst-seconds', '15', '--steady-seconds', '10'] }
  : { coreArgs: ['--benchmark_min_time=0.3', '--benchmark_repetitions=5', '--benchmark_enable_random_interleaving=true',
      '--benchmark_report_aggregates_only=true'],
      ours: 10_000_000, count: 20_000_000, node: 3_000_000, python: 300_000,
      window: ['--seconds', '30', '--samples', '200', '--launches', '5'] };

const TARGETS = {
  ingestRate: 2_000_000,
  ingestOverNode: 10,
  decodeOverParse: 0.6,
  snapshotMicros: 30,
  // Building the ladder in zones of 10 ticks, against one level per price.
  groupedLadderRatio: 1.2,
  windowCpuPercent: 15,
  windowPssMB: 220,
  liveDemoCpuPercent: 12,
  // The window's rows as ratios to the floor measured in the same run
  windowOverFloor: 1.15,
  liveDemoOverFloor: 1.0,
  burstOverFloor: 2.0,
  steadyPrintsOverFloor: 1.3,
  pssOverFloor: 1.05,
  launchOverFloor: 1.25,
  burstLagMedianMs: 100,
  burstLagMs: 250,
  burstPssGrowthPercent: 2,
  // Voluntary context switches a second of any one thread of the program's
  // own process in the print burst
  burstThreadSwitches: 200,
  handlerMedianMs: 3,
  spawnToReadyMs: 400,
  rewindMemoryMB: 100,
  rewindSeekMs: 50,
  // A heatmap range of the last 30 minutes at 1 s columns, 200 price rows,
  // against showing one rewound moment
  heatmapRangeOverSeek: 0.2,
  // The live ladder never stands still longer than about one 100 ms tick
  // (with its timer's jitter) while a save runs
  saveUpdateGapMs: 110,
  // Keeping a depth record with the spill on, against keeping it without,
  // on the depth thread (the encoding and compression are the spill thread's)
  spillKeepingOverKeeping: 1.1,
  // A whole day kept: the session over its in-memory window, and the file
  dayMemoryOverWindowMB: 8,
  daySeekP99Ms: 50,
  dayDiskMBPerHour: 40,
  // The window with the depth heatmap open, against it closed, in the same run
  heatmapOpenOverClosed: 1.3,
  // The page taking a heatmap range of the last 30 minutes at 1 s columns and drawing it
  heatmapDrawMs: 50,
};

// ---- processes ----

function run(command, args, { logName, timeoutMs = 600_000, env = process.env } = {}) {
  return new Promise((resolvePromise) => {
    const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => { stdout += chunk; });
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('error', (error) => { stderr += `${error.message}\n`; });
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      if (logName) writeFileSync(join(logs, logName), `$ ${command} ${args.join(' ')}\n${stdout}\n--- stderr\n${stderr}`);
      resolvePromise({ code: code ?? 128, signal, stdout, stderr });
    });
  });
}

// A flooding simulator on a free port; resolves once it listens.
function startFlood(frames, logName) {
  return new Promise((resolvePromise, reject) => {
    const relaySim = join(build, 'tools', 'tessival-relay-sim');
    const child = spawn(relaySim, ['--host', '127.0.0.1', '--port', '0', '--seed', '1', '--flood', String(frames)],
      { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, NO_COLOR: '1' } });
    let output = '';
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error('the simulator did not start')); }, 30_000);
    const onData = (chunk) => {
      output += chunk;
      const listening = /listening on 127\.0\.0\.1:(\d+)/.exec(output);
      if (listening) {
        clearTimeout(timer);
        resolvePromise({
          port: Number(listening[1]),
          stop: () => new Promise((done) => {
            child.on('close', () => { writeFileSync(join(logs, logName), output); done(); });
            child.kill('SIGTERM');
          }),
        });
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', (chunk) => { output += chunk; });
    child.on('error', (error) => { clearTimeout(timer); reject(error); });
  });
}

async function withFlood(frames, name, body) {
  const flood = await startFlood(frames, `${name}-relay-sim.log`);
  try {
    return await body(flood.port);
  } finally {
    await flood.stop();
  }
}

// ---- measurements ----

async function coreFigures() {
  const result = await run(join(build, 'bench', 'tessival_core_bench'), ['--benchmark_format=json', ...plan.coreArgs],
    { logName: 'core-bench.json' });
  if (result.code !== 0) throw new Error(`tessival_core_bench exited with ${result.code}`);
  const report = JSON.parse(result.stdout);
  // One entry per benchmark: the median of the repetitions, or the single run.
  const figures = new Map();
  for (const entry of report.benchmarks) {
    const isMedian = entry.run_type === 'aggregate' && entry.aggregate_name === 'median';
    if (isMedian || (entry.run_type !== 'aggregate' && !figures.has(entry.run_name))) figures.set(entry.run_name, entry);
  }
  return { context: report.context, figures };
}

async function ourIngest() {
  return withFlood(plan.ours, 'ingest', async (port) => {
    const jsonFile = join(logs, 'ingest.json');
    const result = await run(join(build, 'bench', 'tessival_ingest_bench'),
      [String(plan.ours), '--remote', `ws://127.0.0.1:${port}/api/ws/l2`, '--json', jsonFile], { logName: 'ingest.log' });
    if (result.code !== 0) throw new Error(`tessival_ingest_bench exited with ${result.code} (a stall ends it with 1)`);
    return JSON.parse(readFileSync(jsonFile, 'utf8'));
  });
}

async function socketCeiling() {
  return withFlood(plan.count, 'count', async (port) => {
    const result = await run(join(build, 'tools', 'tessival-relay-count'), ['--port', String(port)],
      { logName: 'relay-count.log' });
    const counted = /counted (\d+) text and (\d+) other frames .* in ([\d.]+) s: (\d+) frames\/s/.exec(result.stdout);
    if (result.code !== 0 || !counted) throw new Error(`tessival-relay-count exited with ${result.code}`);
    return { frames: Number(counted[1]) + Number(counted[2]), seconds: Number(counted[3]), rate: Number(counted[4]) };
  });
}

const PEERS = {
  node: ['node', [join(root, 'bench', 'peers', 'node-peer.mjs')]],
  python: ['/usr/bin/python3', ['-B', join(root, 'bench', 'peers', 'python_peer.py')]],
};

async function peer(name, frames, logName = `${name}-peer`) {
  const [command, args] = PEERS[name];
  return withFlood(frames, logName, async (port) => {
    const result = await run(command, [...args, '--port', String(port), '--json'], { logName: `${logName}.log` });
    if (result.code !== 0) throw new Error(`the ${name} peer exited with ${result.code}`);
    return JSON.parse(result.stdout.trim().split('\n').pop());
  });
}

// The ladder with each level's exchanges in one fixed order (equal sizes
// may come in any order), as text to compare.
function ladderText(ladder) {
  const side = (levels) => levels.map((level) => ({
    price: level.price,
    total_size: level.total_size,
    exchanges: [...level.exchanges].sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0)),
  }));
  return JSON.stringify({ bids: side(ladder.bids), asks: side(ladder.asks), update_count: ladder.update_count });
}

async function sameWorkCheck() {
  const ours = await withFlood(CHECK_FRAMES, 'check-ingest', async (port) => {
    const jsonFile = join(logs, 'check-ingest.json');
    const result = await run(join(build, 'bench', 'tessival_ingest_bench'),
      [String(CHECK_FRAMES), '--remote', `ws://127.0.0.1:${port}/api/ws/l2`, '--json', jsonFile],
      { logName: 'check-ingest.log' });
    if (result.code !== 0) throw new Error(`tessival_ingest_bench exited with ${result.code}`);
    return JSON.parse(readFileSync(jsonFile, 'utf8'));
  });
  const node = await peer('node', CHECK_FRAMES, 'check-node-peer');
  const python = await peer('python', CHECK_FRAMES, 'check-python-peer');
  const expected = ladderText(ours.last_depth_update);
  return {
    levels: ours.last_depth_update.bids.length + ours.last_depth_update.asks.length,
    applied: ours.last_depth_update.update_count,
    same: ladderText(node.last_depth_update) === expected && ladderText(python.last_depth_update) === expected,
  };
}

async function windowFigures() {
  const jsonFile = join(logs, 'window.json');
  const result = await run('node', [join(root, 'bench', 'window-figures.mjs'), '--build', build, ...plan.window,
    '--json', jsonFile], { logName: 'window-figures.log', timeoutMs: 1_500_000 });
  if (result.code !== 0) throw new Error(`window-figures exited with ${result.code}`);
  return JSON.parse(readFileSync(jsonFile, 'utf8'));
}

// Thirty minutes of the live market kept for rewinding, played on a simulated clock.
async function rewindFigures() {
  const result = await run(join(build, 'bench', 'tessival_rewind_bench'), ['30'], { logName: 'rewind-bench.json' });
  if (result.code !== 0) throw new Error(`tessival_rewind_bench exited with ${result.code}`);
  return JSON.parse(result.stdout);
}

// A 6.5-hour day of the live market on a simulated clock, its older part
// spilled to a session file in a directory of the run's own.
const DAY_MINUTES = 390;
async function dayFigures() {
  const directory = join(logs, 'day-sessions');
  rmSync(directory, { recursive: true, force: true });
  const result = await run(join(build, 'bench', 'tessival_rewind_bench'), [String(DAY_MINUTES), directory],
    { logName: 'day-bench.json', timeoutMs: 1_800_000 });
  rmSync(directory, { recursive: true, force: true });
  if (result.code !== 0) throw new Error(`tessival_rewind_bench (a day) exited with ${result.code}`);
  return JSON.parse(result.stdout);
}

// A busy half hour saved while the live stream runs: from memory, and from
// the session file it was spilled to.
async function saveFigures() {
  const figures = {};
  for (const [tier, args] of [['memory', []], ['file', ['--spilled']]]) {
    const result = await run(join(build, 'bench', 'tessival_save_bench'), args, { logName: `save-bench-${tier}.json` });
    if (result.code !== 0) throw new Error(`tessival_save_bench ${args.join(' ')} exited with ${result.code}`);
    figures[tier] = JSON.parse(result.stdout);
  }
  return figures;
}

// The page (headless Chromium, the release build's page script) taking and
// drawing a heatmap range of the last 30 minutes at 1 s columns, 200 rows.
async function heatmapDrawFigures() {
  const jsonFile = join(logs, 'heatmap-draw.json');
  const env = { ...process.env, TESSIVAL_PAGE_SCRIPT: join(build, 'ui', 'main.js') };
  const result = await run('node', [join(root, 'tests', 'page', 'measure-heatmap.js'), '--json', jsonFile],
    { logName: 'heatmap-draw.log', env, timeoutMs: 120_000 });
  if (result.code !== 0) throw new Error(`measure-heatmap exited with ${result.code}`);
  return JSON.parse(readFileSync(jsonFile, 'utf8'));
}

// Runs one measurement; a failure becomes a note, and the table goes on.
// A group left out by --only is not run; its rows are left out too.
const failures = [];
async function attempt(title, body, group) {
  if (only && !only.has(group)) return null;
  process.stderr.write(`bench: ${title}...\n`);
  try {
    return await body();
  } catch (error) {
    failures.push(`${title}: ${error.message} (logs in ${logs})`);
    return null;
  }
}

// ---- the table ----

const rows = [];
const grouped = (x, digits = 0) => x.toLocaleString('en-US', { minimumFractionDigits: digits, maximumFractionDigits: digits });
const verdict = (ok) => (ok ? 'met' : 'NOT MET');

function row(figure, value, unit, target = '', met = '') {
  rows.push({ figure, value, unit, target, met });
}
// A figure whose measurement failed; none for a group left out by --only.
function missing(figure, unit, group) {
  if (!only || only.has(group)) row(figure, 'failed', unit, '', '');
}

function printTable() {
  const columns = ['figure', 'value', 'unit', 'target', 'met'];
  const headers = { figure: 'figure', value: 'value', unit: 'unit', target: 'target', met: 'met' };
  const width = Object.fromEntries(columns.map((c) => [c, Math.max(headers[c].length, ...rows.map((r) => String(r[c]).length))]));
  const line = (r) => columns.map((c) => (c === 'value' ? String(r[c]).padStart(width[c]) : String(r[c]).padEnd(width[c])))
    .join('  ').trimEnd();
  console.log(line(headers));
  console.log(columns.map((c) => '-'.repeat(width[c])).join('  '));
  for (const r of rows) console.log(line(r));
}

const machine = {
  cpu: (/model name\s*:\s*(.*)/.exec(readFileSync('/proc/cpuinfo', 'utf8')) ?? [])[1] ?? cpus()[0]?.model ?? 'unknown',
  cores: cpus().length,
  load: loadavg(),
};
const started = Date.now();

const core = await attempt('core benchmarks', coreFigures, 'core');
const ours = await attempt(`back-end ingest (${grouped(plan.ours)} depth frames)`, ourIngest, 'ingest');
const ceiling = await attempt(`tessival-relay-count (${grouped(plan.count)} frames)`, socketCeiling, 'ingest');
const nodePeer = await attempt(`Node.js peer (${grouped(plan.node)} frames)`, () => peer('node', plan.node), 'ingest');
const pythonPeer = await attempt(`Python peer (${grouped(plan.python)} frames)`, () => peer('python', plan.python), 'ingest');
const check = await attempt(`same-work check (${grouped(CHECK_FRAMES)} frames)`, sameWorkCheck, 'ingest');
const rewind = await attempt('rewind figures (30 minutes of the live market)', rewindFigures, 'rewind');
const day = await attempt(`a whole day kept (${DAY_MINUTES / 60} hours of the live market, spilled)`, dayFigures, 'day');
const saved = await attempt('save figures (a busy half hour, from memory and from its file)', saveFigures, 'save');
const window = await attempt('window figures', windowFigures, 'window');
const heatmapDraw = await attempt('the page drawing a heatmap range', heatmapDrawFigures, 'page');

// Ingest
if (ours) {
  row(`ingest: flood -> back end, depth 50 (${ours.runtime_threads} threads)`, grouped(ours.rate), 'msg/s',
    `>= ${grouped(TARGETS.ingestRate)}`, verdict(ours.rate >= TARGETS.ingestRate));
} else {
  missing('ingest: flood -> back end', 'msg/s', 'ingest');
}
if (ceiling) row('ingest: counting client only (socket ceiling)', grouped(ceiling.rate), 'frames/s');
else missing('ingest: counting client only (socket ceiling)', 'frames/s', 'ingest');
if (nodePeer) row(`ingest: Node.js peer (${nodePeer.ws} + JSON.parse)`, grouped(nodePeer.rate), 'msg/s');
else missing('ingest: Node.js peer', 'msg/s', 'ingest');
if (pythonPeer) row(`ingest: Python peer (${pythonPeer.ws} + json.loads)`, grouped(pythonPeer.rate), 'msg/s');
else missing('ingest: Python peer', 'msg/s', 'ingest');
if (ours && nodePeer) {
  const ratio = ours.rate / nodePeer.rate;
  row('ingest: back end / Node.js peer', grouped(ratio, 1), 'x', `>= ${TARGETS.ingestOverNode}x`,
    verdict(ratio >= TARGETS.ingestOverNode));
}
if (ours && pythonPeer) row('ingest: back end / Python peer', grouped(ours.rate / pythonPeer.rate, 1), 'x');
const perCpu = (figures) => (figures.measured_records ?? figures.applied) / figures.cpu_seconds;
if (ours) row('ingest per CPU-second: back end (all its threads)', grouped(perCpu(ours)), 'msg/CPU-s');
if (nodePeer) row('ingest per CPU-second: Node.js peer', grouped(perCpu(nodePeer)), 'msg/CPU-s');
if (pythonPeer) row('ingest per CPU-second: Python peer', grouped(perCpu(pythonPeer)), 'msg/CPU-s');
if (ours && nodePeer) row('ingest per CPU-second: back end / Node.js peer', grouped(perCpu(ours) / perCpu(nodePeer), 1), 'x');
if (ours && ceiling) row('ingest: back end / socket ceiling', grouped((ours.rate / ceiling.rate) * 100, 1), '%');
if (check) {
  row(`ingest: last ladder, back end vs both peers, ${grouped(CHECK_FRAMES)}-frame flood`,
    check.same ? 'identical' : 'DIFFERENT', `${check.levels} levels`, 'identical', verdict(check.same));
} else {
  missing('ingest: last ladder, back end vs both peers', '', 'ingest');
}

// Decoding
if (core) {
  const rate = (name) => core.figures.get(name)?.items_per_second;
  const decode = rate('decode_only');
  const parsers = ['parse_only/dom', 'parse_only/ondemand_walk'].filter((name) => rate(name) !== undefined);
  row('decode + apply to the book (one thread)', grouped(rate('decode_and_apply')), 'msg/s');
  row('decode only', grouped(decode), 'msg/s');
  for (const name of parsers) row(`${name.replace('parse_only/', 'parse only: simdjson ')}`, grouped(rate(name)), 'msg/s');
  const fastest = Math.max(...parsers.map(rate));
  row('decode / fastest parse-only', grouped((decode / fastest) * 100, 1), '%', `>= ${TARGETS.decodeOverParse * 100}%`,
    verdict(decode / fastest >= TARGETS.decodeOverParse));
  const kept = rate('keep_depth');
  if (kept !== undefined) {
    row('rewind: keep a depth record in the session (one thread)', grouped(kept), 'records/s');
    row('rewind: keeping / decode + apply, time per record', grouped((rate('decode_and_apply') / kept) * 100, 1), '%');
    const spilling = rate('keep_depth_spilling');
    if (spilling !== undefined) {
      row('rewind: keep a depth record with the spill on (depth thread)', grouped(spilling), 'records/s');
      row('rewind: keeping with the spill / without, time per record on the depth thread',
        grouped(kept / spilling, 2), 'x', `<= ${TARGETS.spillKeepingOverKeeping} x`,
        verdict(kept / spilling <= TARGETS.spillKeepingOverKeeping));
    }
  }

  // Alerts: 50 rules on the live path, as time added to applying a depth record.
  const applyOnly = rate('alerts/apply_only');
  for (const [size, label] of [[10000, 'book rules above every size'], [4600, 'one record in 12 at a book rule\'s size']]) {
    const withAlerts = rate(`alerts/depth/book_size:${size}`);
    if (withAlerts === undefined || applyOnly === undefined) continue;
    const addedNs = (1 / withAlerts - 1 / applyOnly) * 1e9;
    row(`alerts: 50 rules, time added per depth record, ${label}`, grouped(addedNs, 1), 'ns');
    row(`alerts: that time / decode + apply of the record, ${label}`,
      grouped(addedNs / (1e9 / rate('decode_and_apply')) * 100, 1), '%');
  }
  const alertsOnPrint = rate('alerts/print');
  if (alertsOnPrint !== undefined) row('alerts: 50 rules, time per print (one thread)', grouped(1e9 / alertsOnPrint, 1), 'ns');

  // Snapshot: time per event, growth against n log n, time per row-log-row.
  const micros = (entry) => entry.cpu_time * { ns: 1e-3, us: 1, ms: 1e3, s: 1e6 }[entry.time_unit];
  const sizes = [100, 1000, 10000];
  for (const depth of [10, 50]) {
    for (const n of sizes) {
      const entry = core.figures.get(`snapshot/rows:${n}/depth:${depth}`);
      if (!entry) continue;
      const t = micros(entry);
      const target = n === 1000 && depth === 50;
      row(`snapshot ${grouped(n)} rows/side, depth ${depth}`, grouped(t, 1), 'us', target ? `<= ${TARGETS.snapshotMicros} us` : '',
        target ? verdict(t <= TARGETS.snapshotMicros) : '');
      row(`  per row-log-row (t / n log2 n)`, grouped((t * 1000) / (n * Math.log2(n)), 2), 'ns');
    }
    for (let i = 1; i < sizes.length; i++) {
      const small = core.figures.get(`snapshot/rows:${sizes[i - 1]}/depth:${depth}`);
      const large = core.figures.get(`snapshot/rows:${sizes[i]}/depth:${depth}`);
      if (!small || !large) continue;
      const growth = micros(large) / micros(small);
      const allowed = (sizes[i] * Math.log2(sizes[i])) / (sizes[i - 1] * Math.log2(sizes[i - 1]));
      row(`snapshot growth ${grouped(sizes[i - 1])} -> ${grouped(sizes[i])} rows, depth ${depth}`, grouped(growth, 1), 'x',
        `<= ${grouped(allowed, 1)}x (n log n)`, verdict(growth <= allowed));
    }
  }
  // The ladder in zones: against the ungrouped build, in the same run.
  const plainLadder = core.figures.get('ladder/grouping:1/rows:10000/depth:50');
  const groupedLadder = core.figures.get('ladder/grouping:10/rows:10000/depth:50');
  if (plainLadder && groupedLadder) {
    row('ladder 10,000 rows/side, depth 50, no grouping', grouped(micros(plainLadder), 1), 'us');
    row('ladder 10,000 rows/side, depth 50, grouping 10', grouped(micros(groupedLadder), 1), 'us');
    const ratio = micros(groupedLadder) / micros(plainLadder);
    row('  grouping 10 / no grouping', grouped(ratio, 2), 'x', `<= ${TARGETS.groupedLadderRatio}x`,
      verdict(ratio <= TARGETS.groupedLadderRatio));
  }
} else {
  missing('decoding and snapshot (core benchmarks)', '', 'core');
}

// Rewind
if (rewind) {
  const megabytes = rewind.memory_bytes / 1e6;
  row(`rewind: ${grouped(rewind.minutes)} min of the live market kept (${grouped(rewind.depth_records)} depth records, ` +
    `${grouped(rewind.trades)} prints, ${grouped(rewind.views)} views)`, grouped(megabytes, 1), 'MB',
    `<= ${TARGETS.rewindMemoryMB} MB`, verdict(megabytes <= TARGETS.rewindMemoryMB));
  row(`rewind: show a moment anywhere in the ${grouped(rewind.minutes)} min, median of ${grouped(rewind.seeks)}`,
    grouped(rewind.seek_median_ms, 3), 'ms', `<= ${TARGETS.rewindSeekMs} ms`, verdict(rewind.seek_median_ms <= TARGETS.rewindSeekMs));
  row('rewind: show a moment, p99', grouped(rewind.seek_p99_ms, 3), 'ms');
  row('rewind: show a moment, max', grouped(rewind.seek_max_ms, 3), 'ms', `<= ${TARGETS.rewindSeekMs} ms`,
    verdict(rewind.seek_max_ms <= TARGETS.rewindSeekMs));
  const heatmap = rewind.heatmap;
  row(`heatmap: a range of the last 30 min at 1 s columns, 200 rows (${grouped(heatmap.range_columns)} columns, ` +
    `${grouped(heatmap.range_prints)} print sums), median`, grouped(heatmap.range_median_ms, 3), 'ms');
  row('heatmap: that range, reading the columns and summing the prints (median)', grouped(heatmap.range_read_median_ms, 3), 'ms');
  row('heatmap: that range, writing its JSON text (median)', grouped(heatmap.range_write_median_ms, 3), 'ms');
  row('heatmap: that range / rebuilding one moment from its checkpoint (median seek)', grouped(heatmap.range_over_seek, 2), 'x',
    `<= ${TARGETS.heatmapRangeOverSeek} x`, verdict(heatmap.range_over_seek <= TARGETS.heatmapRangeOverSeek));
  row('heatmap: that range / the longest rebuild from a checkpoint (max seek)', grouped(heatmap.range_over_seek_max, 2), 'x',
    `<= ${TARGETS.heatmapRangeOverSeek} x`, verdict(heatmap.range_over_seek_max <= TARGETS.heatmapRangeOverSeek));
  row('heatmap: that range\'s answer over the bridge', grouped(heatmap.range_bytes / 1024, 1), 'KiB');
  row(`heatmap: columns of the ${grouped(rewind.minutes)} min kept`, grouped(heatmap.memory_bytes / 1e6, 2), 'MB');
  row('heatmap: building the columns, time per depth record kept', grouped(heatmap.build_ns_per_record, 1), 'ns');
} else {
  missing('rewind figures', '', 'rewind');
}

// A whole day kept
if (day) {
  const mb = (bytes) => bytes / 1e6;
  const spill = day.spill;
  const window30 = spill.samples[0];
  row(`day: ${grouped(DAY_MINUTES / 60, 1)} h of the live market (default rates) played on a simulated clock, ` +
    `${grouped(day.depth_records)} depth records: time taken`, grouped(spill.played_s, 1), 's',
    'faster than real time', verdict(spill.played_s < DAY_MINUTES * 60));
  row('day: spill thread CPU (compress + write), whole day', grouped(spill.spill_cpu_s, 2), 'CPU-s');
  row('day: spill thread CPU per hour of market', grouped((spill.spill_cpu_s / spill.spilled_hours) * 1000), 'CPU-ms/h');
  const perHour = mb(spill.file_bytes) / spill.spilled_hours;
  row(`day: session file per hour of market (${grouped(mb(spill.file_bytes), 1)} MB for ` +
    `${grouped(spill.spilled_hours, 1)} h spilled)`, grouped(perHour, 2), 'MB/h', `<= ${TARGETS.dayDiskMBPerHour} MB/h`,
    verdict(perHour <= TARGETS.dayDiskMBPerHour));
  for (const sample of spill.samples) {
    const over = mb(sample.session_bytes - window30.session_bytes);
    const first = sample === window30;
    row(`day: kept session's memory after ${grouped(sample.hours, 1)} h` +
      (first ? ' (the in-memory window full)' : `, over the window's ${grouped(mb(window30.session_bytes), 1)} MB`),
    grouped(first ? mb(sample.session_bytes) : over, 2), 'MB', first ? '' : `<= +${TARGETS.dayMemoryOverWindowMB} MB`,
    first ? '' : verdict(over <= TARGETS.dayMemoryOverWindowMB));
    row(`day: the bench process's resident set after ${grouped(sample.hours, 1)} h`, grouped(mb(sample.resident_bytes), 1), 'MB');
  }
  row(`day: show a moment anywhere in the ${grouped(DAY_MINUTES / 60, 1)} h (file in the page cache), median of ` +
    `${grouped(day.seeks)}`, grouped(day.seek_median_ms, 3), 'ms');
  row('day: show a moment, p99', grouped(day.seek_p99_ms, 3), 'ms', `<= ${TARGETS.daySeekP99Ms} ms`,
    verdict(day.seek_p99_ms <= TARGETS.daySeekP99Ms));
  row('day: show a moment, max', grouped(day.seek_max_ms, 3), 'ms');
} else {
  missing('a whole day kept', '', 'day');
}

// Save
if (saved) {
  for (const [tier, figures] of [['memory', saved.memory], ['its session file', saved.file]]) {
    row(`save: a busy half hour (${grouped(figures.depth_records)} depth records) from ${tier}, time taken`,
      grouped(figures.save_ms), 'ms');
    row(`save from ${tier}: largest gap between live depth-updates meanwhile`, grouped(figures.largest_update_gap_ms, 1),
      'ms', `<= ${TARGETS.saveUpdateGapMs} ms`, verdict(figures.largest_update_gap_ms <= TARGETS.saveUpdateGapMs));
    row(`save from ${tier}: rise of the resident set`, grouped(figures.rss_rise_kb / 1024, 1), 'MiB');
  }
} else {
  missing('save figures', '', 'save');
}

// Window
if (window) {
  const mb = (kib) => (kib * 1024) / 1e6;
  const pssRow = (figure, kib) => row(figure, grouped(mb(kib), 1), 'MB', `<= ${TARGETS.windowPssMB} MB`,
    verdict(mb(kib) <= TARGETS.windowPssMB));
  const demo = window.live_demo;
  row(`window, live demo (depth ${demo.depth}, ${demo.levels} levels, simulator at its default rates): CPU`,
    grouped(demo.cpu_percent, 1), '% of a core', `<= ${TARGETS.liveDemoCpuPercent}%`,
    verdict(demo.cpu_percent <= TARGETS.liveDemoCpuPercent));
  pssRow('window, live demo: PSS (max)', demo.pss_max_kib);
  const synthetic = window.synthetic;
  row(`window: CPU of the process tree, ${synthetic.levels} levels, ${grouped(synthetic.event_rate, 1)} events/s`,
    grouped(synthetic.cpu_percent, 1), '% of a core', `<= ${TARGETS.windowCpuPercent}%`,
    verdict(synthetic.cpu_percent <= TARGETS.windowCpuPercent));
  pssRow('window: PSS of the process tree (max)', synthetic.pss_max_kib);
  row(`window: page handler, ${synthetic.levels}-level depth-update (median)`, grouped(synthetic.handler.median_ms, 2), 'ms',
    `<= ${TARGETS.handlerMedianMs} ms`, verdict(synthetic.handler.median_ms <= TARGETS.handlerMedianMs));
  row('window: page handler (p95)', grouped(synthetic.handler.p95_ms, 2), 'ms');
  row(`window: spawn to page ready (median of ${window.launch.launches})`, grouped(window.launch.median_ms), 'ms',
    `<= ${TARGETS.spawnToReadyMs} ms`, verdict(window.launch.median_ms <= TARGETS.spawnToReadyMs));
  row(`window: spawn to page ready / the empty page's (median of ${window.launch.launches} each, ` +
    `floor ${grouped(window.launch.floor_median_ms)} ms)`, grouped(window.launch.over_floor, 2), 'x',
    `<= ${TARGETS.launchOverFloor} x`, verdict(window.launch.over_floor <= TARGETS.launchOverFloor));
  row(`window, live simulator (${window.live.levels} levels): CPU`, grouped(window.live.cpu_percent, 1), '% of a core');
  row('window, live simulator: PSS (max)', grouped(mb(window.live.pss_max_kib), 1), 'MB');
  const burst = window.burst;
  const floor = window.floor;
  const overFloor = (cpu) => cpu / floor.cpu_percent;
  const ratioRow = (figure, cpu, most) => row(figure, grouped(overFloor(cpu), 2), `x the floor (${grouped(cpu, 1)}%)`,
    `<= ${most} x`, verdict(overFloor(cpu) <= most));
  ratioRow(`window / floor: ${synthetic.levels} levels, ${grouped(synthetic.event_rate, 1)} events/s, CPU`,
    synthetic.cpu_percent, TARGETS.windowOverFloor);
  if (window.synthetic_view) {
    ratioRow(`window / floor: ${window.synthetic_view.levels} levels, grouping 5, one row per price, volume at price, CPU`,
      window.synthetic_view.cpu_percent, TARGETS.windowOverFloor);
  }
  ratioRow(`window / floor: live demo (depth ${demo.depth}), CPU`, demo.cpu_percent, TARGETS.liveDemoOverFloor);
  ratioRow(`window / floor: print burst (${grouped(burst.trade_rate)} prints/s for ${grouped(burst.seconds)} s, ` +
    `${grouped(burst.print_rate)} reached the page/s, depth ${burst.depth}), CPU`, burst.cpu_percent, TARGETS.burstOverFloor);
  const steady = window.steady;
  ratioRow(`window / floor: steady prints (${grouped(steady.trade_rate)} prints/s for ${grouped(steady.seconds)} s), CPU`,
    steady.cpu_percent, TARGETS.steadyPrintsOverFloor);
  const pssRatioRow = (figure, kib) => row(figure, grouped(kib / floor.pss_max_kib, 2), 'x the floor',
    `<= ${TARGETS.pssOverFloor} x`, verdict(kib / floor.pss_max_kib <= TARGETS.pssOverFloor));
  pssRatioRow(`window / floor: PSS, quiet (${synthetic.levels} levels, max)`, synthetic.pss_max_kib);
  pssRatioRow('window / floor: PSS, end of the print burst', burst.pss_end_kib);
  row(`window, print burst: newest Time & Sales row behind the relay, median of ${burst.lag.samples} samples`,
    grouped(burst.lag.median_ms), 'ms', `<= ${TARGETS.burstLagMedianMs} ms`, verdict(burst.lag.median_ms <= TARGETS.burstLagMedianMs));
  row('window, print burst: newest Time & Sales row behind the relay, max', grouped(burst.lag.max_ms), 'ms',
    `<= ${TARGETS.burstLagMs} ms`, verdict(burst.lag.max_ms <= TARGETS.burstLagMs));
  const busiest = burst.thread_switches_per_s?.[0];
  if (busiest) {
    row(`window, print burst: voluntary context switches/s, busiest thread of the program (${busiest.name})`,
      grouped(busiest.rate, 0), '/s', `<= ${TARGETS.burstThreadSwitches}`, verdict(busiest.rate <= TARGETS.burstThreadSwitches));
  }
  row('window, print burst: deliveries of events to the page', grouped(burst.delivery_rate, 1), '/s', '<= about 20');
  row('window, print burst: PSS 10 s into it', grouped(mb(burst.pss_settled_kib), 1), 'MB');
  row('window, print burst: PSS at the end', grouped(mb(burst.pss_end_kib), 1), 'MB');
  row('window, print burst: PSS growth from 10 s in to the end', grouped(burst.pss_growth_percent, 2), '%',
    `within ${TARGETS.burstPssGrowthPercent}%`, verdict(Math.abs(burst.pss_growth_percent) <= TARGETS.burstPssGrowthPercent));
  const kept = burst.kept_session;
  if (kept) {
    row(`window, print burst: kept session (rewind) in the UI process, 10 s in -> end (cap ${grouped(kept.cap_bytes / 1e6)} MB)`,
      `${grouped(kept.settled_bytes / 1e6, 1)} -> ${grouped(kept.end_bytes / 1e6, 1)}`, 'MB');
    row('window, print burst: PSS growth from 10 s in to the end, less the kept session\'s', grouped(kept.growth_beside_percent, 2),
      '%', `within ${TARGETS.burstPssGrowthPercent}%`,
      verdict(Math.abs(kept.growth_beside_percent) <= TARGETS.burstPssGrowthPercent));
  }
  pssRow('window, print burst: PSS (max)', burst.pss_max_kib);
  row(`window, floor (same shell, bare table of ${grouped(floor.cells)} cells, ${grouped(floor.changed_cells_per_update)} ` +
    `changed ${grouped(floor.update_rate, 1)} times/s): CPU`, grouped(floor.cpu_percent, 1), '% of a core');
  row('window, floor: PSS (max)', grouped(mb(floor.pss_max_kib), 1), 'MB');
  const heatmap = window.heatmap;
  for (const [name, open, closed] of !heatmap ? [] : [
    [`live demo (depth ${demo.depth})`, heatmap.live_demo_open_cpu_percent, heatmap.live_demo_closed_cpu_percent],
    [`${synthetic.levels} levels, 10 updates/s and 10 heatmap-columns/s`, heatmap.synthetic_open_cpu_percent,
      heatmap.synthetic_closed_cpu_percent],
  ]) {
    row(`window, depth heatmap open / closed: ${name}, CPU of the process tree`, grouped(open / closed, 2),
      `x closed (${grouped(open, 1)}% / ${grouped(closed, 1)}%)`, `<= ${TARGETS.heatmapOpenOverClosed} x`,
      verdict(open / closed <= TARGETS.heatmapOpenOverClosed));
  }
} else {
  missing('window figures', '', 'window');
}

// The page drawing a heatmap range
if (heatmapDraw) {
  const { take_and_draw: take, redraw, canvas } = heatmapDraw;
  row(`heatmap: the page takes and draws a range of 30 min at 1 s columns, ${heatmapDraw.rows} rows ` +
    `(${grouped(heatmapDraw.columns)} columns, ${grouped(heatmapDraw.prints)} print sums, canvas ${canvas.width} x ` +
    `${canvas.height}), median of ${take.samples}`, grouped(take.median_ms, 1), 'ms', `<= ${TARGETS.heatmapDrawMs} ms`,
  verdict(take.median_ms <= TARGETS.heatmapDrawMs));
  row('heatmap: the page takes and draws that range, max', grouped(take.max_ms, 1), 'ms', `<= ${TARGETS.heatmapDrawMs} ms`,
    verdict(take.max_ms <= TARGETS.heatmapDrawMs));
  row(`heatmap: the page redraws it whole from the columns kept (zoom, scroll), median of ${redraw.samples}`,
    grouped(redraw.median_ms, 1), 'ms');
  row('heatmap: the page redraws it whole, max', grouped(redraw.max_ms, 1), 'ms');
} else {
  missing('heatmap: the page drawing a range', 'ms', 'page');
}

console.log(`Tessival benchmarks${options.quick ? ' (--quick: short runs, rough figures)' : ''}, build ${build}`);
console.log();
printTable();
console.log();
console.log(`machine: ${machine.cpu}, ${machine.cores} cores; load average at start ${machine.load.map((l) => l.toFixed(2)).join(', ')}`);
console.log(`ingest floods: back end ${grouped(plan.ours)}, counting client ${grouped(plan.count)}, Node.js peer ` +
  `${grouped(plan.node)}, Python peer ${grouped(plan.python)} depth frames (seed 1); core figures are CPU time per ` +
  `operation${options.quick ? '' : ', median of 5 interleaved repetitions'}`);
console.log(`run took ${grouped((Date.now() - started) / 1000)} s; logs in ${logs}`);
for (const failure of failures) console.log(`FAILED: ${failure}`);
process.exitCode = failures.length > 0 ? 1 : 0;
