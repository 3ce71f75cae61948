// The present a loading page is sent: the ladder, Time & Sales as a page
// that saw every print would show it, the alert line for what is left of
// the alert's time, the feeds, and the events after it drawn on top; a page
// that replaces one whose web process ended says so on the badge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from '../harness/browser.js';
import {
  alertPayload, connectionStatus, depthPayload, feedHealth, feedStatePayload, level, statePayload, tradePayload,
} from '../harness/payloads.js';

const openPage = pageSuite({ before, after });

// 400 prints whose prices wander and whose sizes now and then stand out, so
// that directions and large marks depend on the prints before the newest 200.
function wanderingPrints(count) {
  const prints = [];
  let price = 20;
  for (let i = 0; i < count; i++) {
    price = Math.round((price + ((i * 37) % 7 - 3) * 0.01) * 100) / 100;
    const size = i % 23 === 0 ? 5000 : 100 + ((i * 53) % 400);
    const seconds = String(i % 60).padStart(2, '0');
    prints.push(tradePayload({ time: `09:3${Math.floor(i / 60) % 10}:${seconds}.000`, price, size, exchange: i % 2 ? 'ARCA' : 'NSDQ' }));
  }
  return prints;
}

const readTas = (s) => s.page.evaluate(() => [...document.querySelectorAll('#tas-body tr')].map(
  (row) => [row.className, ...[...row.cells].map((cell) => cell.className + ':' + cell.textContent)].join('|'),
));

const book = depthPayload({
  bids: [level(19.99, [['NSDQ', 300]])], asks: [level(20.01, [['ARCA', 200]])],
  best_bid: 19.99, best_ask: 20.01, spread: 0.02, update_count: 9, total_volume: 123456, vwap: 20.003,
});

function present(overrides = {}) {
  return {
    depth: book,
    trades: [],
    alert: null,
    alert_age_ms: null,
    feed: feedStatePayload({
      feed_health: feedHealth('live'), luld_enabled: true, luld_connected: true,
      luld: { symbol: 'ABAT', limit_up: 21.5, limit_down: 18.5, indicator: null },
    }),
    start_ms: 0,
    now_ms: 65000,
    ...overrides,
  };
}

const connected = { state: statePayload({ symbol: 'ABAT', connected: true }) };

test('the present fills the ladder, top of book, figures, Time & Sales, alert line and feeds at once', async (t) => {
  const prints = wanderingPrints(400);
  const live = await openPage(t, connected);
  for (let i = 0; i < prints.length; i += 50) await live.deliver(prints.slice(i, i + 50).map((p) => ['trade-update', p]));
  const seenLive = await readTas(live);

  const s = await openPage(t, connected);
  await s.fire('present', present({ trades: prints, alert: alertPayload(), alert_age_ms: 2000 }));
  await s.printsDrawn();
  assert.deepEqual(await readTas(s), seenLive, 'rows as a page that saw every print shows them');
  assert.equal(seenLive.length, 200);
  assert.ok(seenLive.some((row) => row.includes('size-large')), 'the large marks are part of the check');
  assert.equal((await s.text('#spread-display')).trim(), 'Spread: $0.0200');
  assert.equal((await s.text('#book-table')).replace(/\s+/g, ''), '300NSDQ19.99\u250220.01ARCA200');
  assert.equal((await s.text('#volume-bar')).replace(/\s+/g, ' ').trim(), 'Vol123K | VWAP20.00');
  assert.equal(await s.text('#alert-line'), 'ABAT 4.21 \u2265 4.20 \u00b7 09:41:07');
  assert.equal(await s.page.getAttribute('#feed-health', 'data-state'), 'live');
  assert.equal(await s.page.isChecked('#luld-checkbox'), true);
  assert.equal(await s.text('#luld-up'), '21.50');
});

test('the present\'s prints are drawn with its ladder, even just after a draw of live prints', async (t) => {
  // The clock stands still, so a draw held back by the paint budget never comes.
  const s = await openPage(t, { ...connected, fakeClock: true });
  await s.fire('trade-update', tradePayload({ price: 5, time: '09:29:00' }));
  assert.equal((await readTas(s)).length, 1);
  const prints = wanderingPrints(3);
  await s.fire('present', present({ trades: prints }));
  const rows = await readTas(s);
  assert.deepEqual(rows.map((row) => row.split('|')[1]), [':09:30:02.000', ':09:30:01.000', ':09:30:00.000']);
  assert.equal((await s.text('#book-table')).replace(/\s+/g, ''), '300NSDQ19.99\u250220.01ARCA200');
  assert.equal(await s.page.getAttribute('#tas-body', 'aria-busy'), null);
});

// The strip's reach back once the trader takes hold of it (whole 100 ms steps).
const stripReach = (s) => s.page.evaluate(() => {
  const strip = document.getElementById('rewind-strip');
  strip.blur();
  strip.focus();
  return -Number(strip.min);
});

test('the strip reaches back to the session\'s start the present names, not the whole day of one the page did not see start', async (t) => {
  for (const [nowMs, reach] of [[65000, 65000], [65050, 65100], [0, 24 * 60 * 60 * 1000]]) {
    const s = await openPage(t, { ...connected, fakeClock: true });
    await s.fire('present', present({ start_ms: 0, now_ms: nowMs }));
    assert.equal(await stripReach(s), reach, `a session ${nowMs} ms old`);
  }
});

test('an alert older than the line shows it is not shown again; a recent one only for what is left of its time', async (t) => {
  const s = await openPage(t, { ...connected, fakeClock: true });
  await s.fire('present', present({ alert: alertPayload(), alert_age_ms: 8000 }));
  assert.equal(await s.text('#alert-line'), '');
  await s.fire('present', present({ alert: alertPayload(), alert_age_ms: 6000 }));
  assert.notEqual(await s.text('#alert-line'), '');
  await s.page.clock.runFor(1900);
  assert.notEqual(await s.text('#alert-line'), '');
  await s.page.clock.runFor(200);
  assert.equal(await s.text('#alert-line'), '');
});

test('events after the present go on top of it: a print coloured against the present\'s last, a newer book', async (t) => {
  const s = await openPage(t, connected);
  await s.fire('present', present({ trades: [tradePayload({ price: 20, time: '09:30:00' })] }));
  await s.printsDrawn();
  await s.fire('trade-update', tradePayload({ price: 20.05, time: '09:30:01' }));
  const rows = await readTas(s);
  assert.equal(rows.length, 2);
  assert.match(rows[0], /^tas-up\|/);
  await s.fire('depth-update', depthPayload({ ...book, spread: 0.03, best_ask: 20.02, asks: [level(20.02, [['ARCA', 100]])] }));
  assert.equal((await s.text('#spread-display')).trim(), 'Spread: $0.0300');
});

test('a present replaces what an earlier page load left; a new stream after it starts clean', async (t) => {
  const s = await openPage(t, connected);
  await s.fire('trade-update', tradePayload({ price: 5, time: '09:29:00' }));
  await s.fire('present', present({ trades: [tradePayload({ price: 20, time: '09:30:00' })] }));
  await s.printsDrawn();
  assert.equal((await readTas(s)).length, 1);
  await s.fire('connection-status', connectionStatus(true, 'ZZZ'));
  assert.equal((await readTas(s)).length, 0);
});

test('a page that replaces one whose web process ended says so on the badge, then shows the feed again', async (t) => {
  const s = await openPage(t, { ...connected, fakeClock: true, fragment: '#display-restarted' });
  assert.equal(await s.text('#feed-health'), 'Display restarted');
  await s.fire('present', present());
  await s.fire('feed-health', feedHealth('live', 7));
  assert.equal(await s.text('#feed-health'), 'Display restarted');
  await s.page.clock.runFor(4000);
  assert.equal(await s.text('#feed-health'), 'Live \u00b7 book 7 s old');
  assert.equal(await s.page.getAttribute('#feed-health', 'data-state'), 'live');
  assert.deepEqual((await s.calls('get_present')).map((c) => c.args), [{}]);
});

test('a page loaded normally asks for the present once and shows no restart note', async (t) => {
  const s = await openPage(t);
  assert.deepEqual((await s.calls('get_present')).length, 1);
  assert.equal(await s.text('#feed-health'), '');
});
