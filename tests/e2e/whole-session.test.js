// The whole session kept, in the real program started from the command line
// (ABAT, --memory-minutes 1) on the simulator's live market, which writes
// down every frame it sends (--record-sent). After three minutes, when all
// but the last minute has gone from memory to the session's file, the
// trader rewinds into the first minute: the window shows the book the
// simulator's frames make after as many depth records as the window counts
// ("Updates: N"), the strip spans the whole three minutes, the session file
// is there, its owner's alone, and it is gone after Disconnect.
//
// It takes over three minutes: the span of the live demo is what it tests.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe } from 'node:test';
import { waitFor } from '../window/harness/processes.js';
import { Suite } from './harness/suite.js';
import { WAIT_MS } from './harness/viewer.js';

const L2 = '/api/ws/l2';
const LIVE_MS = 3 * 60 * 1000;

// WebDriver key values the harness does not name.
const ALT = '\uE00A';
const ARROW_LEFT = '\uE012';
const PAGE_UP = '\uE00E';

// Runs in the page: the moment of every rewind-view, and the strip's ends.
const TRACE_REWIND_VIEWS = `
  window.__rewindViews = [];
  window.tessival.listen('rewind-view', (view) => window.__rewindViews.push({ at_ms: view.at_ms, now_ms: view.now_ms }));`;
const READ_STRIP = `
  const strip = document.getElementById('rewind-strip');
  return { min: Number(strip.min), max: Number(strip.max),
    ticks: Array.from(document.querySelectorAll('#rewind-axis .rewind-tick'), (tick) => tick.textContent) };`;

// The book the simulator's frames make after their first `count` depth
// records (a snapshot's levels count one each, bids first), as the ladder
// shows it: per side, its best levels, each its price and its exchanges'
// sizes (summed by exchange), sorted for comparing.
function bookAfter(sentLines, count) {
  const sides = { bid: new Map(), ask: new Map() };
  let applied = 0;
  const apply = (side, position, operation, price, size, exchange) => {
    const rows = sides[side];
    if (operation !== 2 && size !== 0) rows.set(position, { price, size, exchange: exchange ?? '' });
    else rows.delete(position);
    applied++;
  };
  for (const line of sentLines) {
    if (applied >= count) break;
    const message = JSON.parse(line);
    if (message.type === 'snapshot') {
      for (const [side, levels] of [['bid', message.bids], ['ask', message.asks]]) {
        for (const level of levels ?? []) {
          if (applied >= count) break;
          apply(level.side ?? side, level.position ?? 0, 0, level.price ?? 0, level.size ?? 0, level.exchange);
        }
      }
    } else if (message.type === 'depth') {
      apply(message.side === 'bid' ? 'bid' : 'ask', message.position, message.operation, message.price, message.size,
        message.exchange);
    }
  }
  assert.equal(applied, count, `the simulator sent ${applied} depth records, the window counted ${count}`);
  const levels = (rows, better) => {
    const byPrice = new Map();
    for (const { price, size, exchange } of rows.values()) {
      const level = byPrice.get(price) ?? new Map();
      level.set(exchange, (level.get(exchange) ?? 0) + size);
      byPrice.set(price, level);
    }
    return [...byPrice.entries()].sort(([a], [b]) => (better === 'high' ? b - a : a - b))
      .map(([price, level]) => ({
        price: price.toFixed(2),
        // A row without an exchange reads L1
        sizes: [...level.entries()].map(([exchange, size]) => `${exchange === '' ? 'L1' : exchange}:${size}`).sort(),
      }));
  };
  return { bids: levels(sides.bid, 'high'), asks: levels(sides.ask, 'low') };
}

// The ladder's levels per side, read from its rows: a price starts a level,
// the rows after it without one are more of its exchanges.
function ladderLevels(ladder) {
  const side = (size, exchange, price) => {
    const levels = [];
    for (const row of ladder) {
      if (row.cells[size] === '') continue;
      if (row.cells[price] !== '') levels.push({ price: row.cells[price], sizes: [] });
      levels.at(-1).sizes.push(`${row.cells[exchange]}:${row.cells[size]}`);
    }
    for (const level of levels) level.sizes.sort();
    return levels;
  };
  return { bids: side(0, 1, 2), asks: side(6, 5, 4) };
}

describe('a whole session kept: the first minute of three, read back from the session file', () => {
  const suite = new Suite('whole-session');
  let home;
  let viewer;
  let relay;
  let sentPath;
  let sessions;
  let connectedAt;

  before(async () => {
    await suite.start();
    home = suite.home();
    sentPath = join(home, 'sent.jsonl');
    sessions = join(home, '.cache', 'vellmarch', 'tessival', 'sessions');
    relay = await suite.relay({ args: ['--seed', '5', '--record-sent', sentPath] });
    viewer = await suite.launch({
      home, args: ['ABAT', '--remote', relay.url(L2), '--memory-minutes', '1'],
      env: { XDG_CACHE_HOME: join(home, '.cache') },
    });
  });

  after(() => suite.stopAll());

  const spillFiles = () => (existsSync(sessions) ? readdirSync(sessions).filter((name) => name.endsWith('.spill')) : []);

  suite.journey('started with a symbol, the window streams the live market into a session file of its own', async () => {
    await relay.waitForUpgrade(L2, 1);
    await viewer.waitForView((v) => v.ladder.length > 0 && v.statusText === 'ABAT', 'the live book');
    connectedAt = Date.now();
    const files = spillFiles();
    assert.equal(files.length, 1, `one session file in ${sessions}: ${files}`);
    assert.equal(statSync(sessions).mode & 0o777, 0o700);
    assert.equal(statSync(join(sessions, files[0])).mode & 0o777, 0o600);
  });

  suite.journey('after three minutes of the live market the older two are in the file', async () => {
    const file = join(sessions, spillFiles()[0]);
    // The first segments leave memory once they are a minute old.
    await waitFor(() => statSync(file).size > 0, 2 * 60 * 1000, 'the first spilled segments in the session file');
    await waitFor(() => Date.now() - connectedAt >= LIVE_MS, LIVE_MS + WAIT_MS, 'three minutes of the live market');
    const view = await viewer.view();
    assert.ok(view.ladder.length > 0);
    assert.ok(statSync(file).size > 0);
  });

  suite.journey('rewound into the first minute, the window shows the book the simulator had sent then', async () => {
    await viewer.session.execute(TRACE_REWIND_VIEWS);
    await viewer.focusNothing();
    // A minute a press back to the second minute, then a second a press
    // into the first.
    const press = async (key, what) => {
      const before = (await viewer.session.execute('return window.__rewindViews')).length;
      await viewer.session.keys([ALT, key]);
      const seen = await waitFor(async () => {
        const all = await viewer.session.execute('return window.__rewindViews');
        return all.length > before ? all : null;
      }, WAIT_MS, `the rewound view of ${what}`);
      return seen.at(-1);
    };
    let shown = await press(PAGE_UP, 'Alt+PageUp');
    for (let presses = 1; shown.at_ms >= 70000; presses++) {
      assert.ok(presses < 4, `the second minute after ${presses} presses of Alt+PageUp: ${shown.at_ms} ms`);
      shown = await press(PAGE_UP, 'Alt+PageUp');
    }
    for (let presses = 1; shown.at_ms >= 60000; presses++) {
      assert.ok(presses <= 12, `the first minute after ${presses} presses of Alt+Left: ${shown.at_ms} ms`);
      shown = await press(ARROW_LEFT, 'Alt+Left');
    }
    assert.ok(shown.at_ms > 0 && shown.at_ms < 60000, `a moment of the first minute: ${shown.at_ms} ms`);
    assert.ok(shown.now_ms >= LIVE_MS, `three minutes in: ${shown.now_ms} ms`);

    const view = await viewer.view();
    const updates = Number(/^Updates: (\d+)$/.exec(view.footer.updates)?.[1]);
    assert.ok(updates > 0, view.footer.updates);
    const sent = readFileSync(sentPath, 'utf8').split('\n').filter(Boolean);
    const expected = bookAfter(sent, updates);
    const ladder = ladderLevels(view.ladder);
    assert.ok(ladder.bids.length >= 5 && ladder.asks.length >= 5, JSON.stringify(ladder));
    assert.deepEqual(ladder.bids, expected.bids.slice(0, ladder.bids.length));
    assert.deepEqual(ladder.asks, expected.asks.slice(0, ladder.asks.length));
    console.log(`${shown.at_ms} ms in, after ${updates} depth records: ${ladder.bids.length} + ${ladder.asks.length} levels as sent`);

    // The strip spans the session, all three minutes, with its axis
    const strip = await viewer.session.execute(READ_STRIP);
    assert.equal(strip.max, 0);
    assert.ok(-strip.min >= LIVE_MS && Math.abs(-strip.min - shown.now_ms) <= 5000,
      `the strip reaches back ${-strip.min} ms over a session of ${shown.now_ms} ms`);
    assert.ok(strip.ticks.length >= 1 && strip.ticks.every((tick) => /^\d\d:\d\d(:\d\d)?$/.test(tick)), strip.ticks.join());
  });

  suite.journey('Disconnect ends the stream: its session file is gone', async () => {
    assert.equal(spillFiles().length, 1);
    await viewer.session.click('#connect-btn');
    await viewer.waitForView((v) => v.statusText === 'Disconnected', 'the window disconnected');
    await waitFor(() => spillFiles().length === 0, WAIT_MS, 'the session file removed');
  });
});
