// Rewind: the keys and the strip that ask for a past moment, the view drawn
// for it (ladder, top of book, footer, statistics, Time & Sales) framed and
// badged, the live stream kept underneath and shown whole on the way back,
// the views and answers the page ignores, a new session, Save, a refused
// rewind, a depth change while rewound, moments when the feed was down, and
// the session's end as now after a Disconnect.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { MINIMUM_WINDOW_SIZE, pageSuite, WINDOW_SIZE } from '../harness/browser.js';
import { connectionStatus, depthPayload, feedHealth, level, statePayload, tradePayload } from '../harness/payloads.js';

const openPage = pageSuite({ before, after });

const CONNECTED = statePayload({ symbol: 'ABAT', connected: true });
const NOW_MS = 100000;

const answer = (at_ms, { start_ms = 0, now_ms = NOW_MS } = {}) => ({ at_ms, start_ms, now_ms });

// A one-level book around `mid` whose statistics all differ from another mid's
function book(mid, updates) {
  return depthPayload({
    bids: [level(mid - 0.01, [['NSDQ', 100 + mid]])], asks: [level(mid + 0.01, [['ARCA', 200 + mid]])],
    best_bid: mid - 0.01, best_ask: mid + 0.01, spread: 0.02, update_count: updates,
    pressure: mid / 10, pressure_z: -mid / 10, cumulative_delta: mid, upticks: mid, downticks: 1,
    total_volume: mid * 1000, vwap: mid,
  });
}

const view = (at_ms, depth, trades = [], now_ms = NOW_MS) => ({ at_ms, start_ms: 0, now_ms, depth, trades });

// What the window shows: the ladder's bid prices, the top of book, the
// footer, the statistics, the times of the Time & Sales rows on view, and
// the rewind row.
const shown = (s) => s.page.evaluate(() => {
  const text = (id) => document.getElementById(id).textContent;
  return {
    bids: [...document.querySelectorAll('#book-body td.bid-price')].map((cell) => cell.textContent).filter(Boolean),
    tob: ['tob-bid', 'tob-spread', 'tob-ask'].map(text),
    footer: ['spread-display', 'update-count'].map(text),
    stats: ['stat-pressure', 'stat-zscore', 'stat-delta', 'stat-ticks', 'stat-vol', 'stat-vwap'].map(text),
    tas: [...document.querySelectorAll('#tas-table tbody')].filter((body) => !body.hidden)
      .flatMap((body) => [...body.rows].map((row) => row.cells[0].textContent)),
    rewound: document.getElementById('book-side').classList.contains('rewound'),
    badge: text('rewind-badge'),
    liveEnabled: !document.getElementById('rewind-live').disabled,
  };
});

const rewindArgs = async (s) => (await s.calls('rewind')).map((c) => c.args);

async function press(s, key) {
  await s.page.keyboard.press(key);
  await s.flush();
}

// Rewinds by Alt+Left; the stub answers with `answered`.
async function rewindByKey(s) {
  await s.page.locator('#book-container').click();
  await press(s, 'Alt+ArrowLeft');
}

// Rewound to 57700 with the old book (mid 5) and its prints on view.
async function rewoundToOldBook(s) {
  await rewindByKey(s);
  await s.fire('rewind-view', view(57700, book(5, 17), [tradePayload({ time: 'old1', price: 5 }), tradePayload({ time: 'old2', price: 5.01 })]));
}

// [case, answer of the first Alt+Left (null: stay live), focus, key, rewind args sent, rewind_live calls, key suppressed]
const KEY_CASES = [
  ['Alt+Left from live', null, null, 'Alt+ArrowLeft', [{ back_ms: 1000 }], 0, true],
  ['Shift+Alt+Left from live', null, null, 'Shift+Alt+ArrowLeft', [{ back_ms: 10000 }], 0, true],
  ['Alt+Right from live', null, null, 'Alt+ArrowRight', [], 0, true],
  ['Alt+Left rewound', answer(57700), null, 'Alt+ArrowLeft', [{ at_ms: 56700 }], 0, true],
  ['Shift+Alt+Left rewound', answer(57700), null, 'Shift+Alt+ArrowLeft', [{ at_ms: 47700 }], 0, true],
  ['Shift+Alt+Left stops at the oldest moment', answer(57700, { start_ms: 52000 }), null, 'Shift+Alt+ArrowLeft', [{ at_ms: 52000 }], 0, true],
  ['Alt+Right rewound', answer(57700), null, 'Alt+ArrowRight', [{ at_ms: 58700 }], 0, true],
  ['Shift+Alt+Right rewound', answer(57700), null, 'Shift+Alt+ArrowRight', [{ at_ms: 67700 }], 0, true],
  ['Shift+Alt+Right past now is live', answer(95000), null, 'Shift+Alt+ArrowRight', [], 1, true],
  ['Alt+PageUp from live', null, null, 'Alt+PageUp', [{ back_ms: 60000 }], 0, true],
  ['Alt+PageUp rewound', answer(90000), null, 'Alt+PageUp', [{ at_ms: 30000 }], 0, true],
  ['Alt+PageUp stops at the oldest moment', answer(90000, { start_ms: 52000 }), null, 'Alt+PageUp', [{ at_ms: 52000 }], 0, true],
  ['Alt+PageDown rewound', answer(30000), null, 'Alt+PageDown', [{ at_ms: 90000 }], 0, true],
  ['Alt+PageDown past now is live', answer(57700), null, 'Alt+PageDown', [], 1, true],
  ['Alt+Left in the symbol field', null, '#symbol-input', 'Alt+ArrowLeft', [], 0, false],
  ['Alt+Left in a settings field', null, '#settings-remote', 'Alt+ArrowLeft', [], 0, false],
];

test('Alt+Left and Alt+Right ask for the moment a step (Shift: ten, PageUp/PageDown: a minute) back or forward', async (t) => {
  for (const [name, first, focus, key, sent, liveCalls, suppressed] of KEY_CASES) {
    await t.test(name, async (t) => {
      const s = await openPage(t, { state: CONNECTED, responses: { rewind: { result: first ?? answer(57700) } } });
      if (first) await rewindByKey(s);
      if (focus === '#settings-remote') await s.page.click('#settings-btn');
      await s.page.locator(focus ?? '#book-container').click();
      const before = (await rewindArgs(s)).length;
      // A window listener runs after the page's own handlers and sees whether they suppressed the key
      await s.page.evaluate(() => {
        window.keyOutcomes = [];
        window.addEventListener('keydown', (event) => {
          if (event.key.startsWith('Arrow') || event.key.startsWith('Page')) window.keyOutcomes.push(event.defaultPrevented);
        });
      });
      await press(s, key);
      assert.deepEqual((await rewindArgs(s)).slice(before), sent);
      assert.equal((await s.calls('rewind_live')).length, liveCalls);
      assert.deepEqual(await s.page.evaluate(() => window.keyOutcomes), [suppressed]);
    });
  }
});

test('a view draws the old book, statistics and prints, framed and badged, and moves nothing', async (t) => {
  const path = `/home/trader/recordings/${'ABAT-'.repeat(30)}.rec`;
  const s = await openPage(t, {
    state: CONNECTED, responses: { rewind: { result: answer(57700) }, save_recording: { result: { path, frames: 1234 } } },
  });
  await s.fire('depth-update', book(10, 400));
  await s.fire('trade-update', tradePayload({ time: 'live1', price: 10 }));
  const live = await shown(s);
  // The rows of the window and the parts of the rewind row (texts inside rows may differ)
  const layout = () => s.page.evaluate(() => [
    ...document.querySelectorAll('#main-content > *, #book-side > *, #book-fixed > *, #rewind-bar > *, #tas-panel > *, #footer'),
  ].map((element) => {
      const r = element.getBoundingClientRect();
      return `${element.id || element.className} ${r.left},${r.top},${r.width},${r.height}`;
    }));
  const liveLayout = await layout();

  await rewoundToOldBook(s);
  assert.deepEqual(await shown(s), {
    bids: ['4.99'], tob: ['4.99', '0.0200', '5.01'], footer: ['Spread: $0.0200', 'Updates: 17'],
    stats: ['0.50', '-0.50', '+5.0', '\u21915 \u21931', '5K', '5.00'],
    tas: ['old2', 'old1'], rewound: true, badge: 'REWIND \u221200:42.3', liveEnabled: true,
  });
  assert.notDeepEqual(live.bids, ['4.99']);
  const frame = await s.page.evaluate(() => getComputedStyle(document.getElementById('book-side')).outlineStyle);
  assert.equal(frame, 'solid', 'the rewound ladder is framed');
  // Rewound rows look like live ones: same classes, up tick tinted
  assert.deepEqual(await s.page.evaluate(() => [...document.querySelectorAll('#tas-rewind-body tr')].map((row) => row.className)),
    ['tas-up', 'tas-flat']);
  await s.page.click('#rewind-save');
  await s.flush();
  assert.equal(await s.text('#rewind-note'), `Saved 1234 frames to ${path}`);
  assert.deepEqual(await layout(), liveLayout, 'badge, frame, a long note and the view move nothing');

  // A view without a book: an empty ladder and no values
  await s.fire('rewind-view', view(57700, null, []));
  assert.deepEqual(await shown(s), {
    bids: [], tob: ['--', '--', '--'], footer: ['Spread: --', 'Updates: 0'], stats: Array(6).fill('--'),
    tas: [], rewound: true, badge: 'REWIND \u221200:42.3', liveEnabled: true,
  });
});

test('large prints of a view are marked against its own prints and leave the live statistics alone', async (t) => {
  const s = await openPage(t, { state: CONNECTED, responses: { rewind: { result: answer(57700) } } });
  // Live: ten prints of 100, so 500 is large (4 x the median)
  for (let i = 0; i < 10; i++) await s.fire('trade-update', tradePayload({ time: `l${i}`, size: 100 }));
  await rewindByKey(s);
  // The view: ten prints of 10000 and one of 50000; fed into the live list they would make 500 small
  const prints = [...Array.from({ length: 10 }, (_, i) => tradePayload({ time: `v${i}`, size: 10000 })), tradePayload({ time: 'big', size: 50000 })];
  await s.fire('rewind-view', view(57700, null, prints));
  const marked = () => s.page.evaluate(() => [...document.querySelectorAll('#tas-table tbody:not([hidden]) tr.size-large')]
    .map((row) => row.cells[0].textContent));
  assert.deepEqual(await marked(), ['big']);
  await s.fire('trade-update', tradePayload({ time: 'during', size: 500 }));
  await press(s, 'Escape');
  await s.fire('trade-update', tradePayload({ time: 'after', size: 500 }));
  assert.deepEqual(await marked(), ['after', 'during']);
});

// A view's Time & Sales drawn over the last view's rows shows exactly what
// the same prints show in an empty body, and keeps the rows it can.
test('a view\'s prints drawn over the last view\'s rows show what they show in an empty body', async (t) => {
  const s = await openPage(t, { state: CONNECTED, responses: { rewind: { result: answer(57700) } } });
  const prints = (count, from) => Array.from({ length: count }, (_, i) => tradePayload({
    time: `v${from + i}`, price: 10 + ((from + i) * 7 % 5) * 0.01, size: (from + i) % 13 === 0 ? 5000 : 100 + ((from + i) % 7),
  }));
  const rows = () => s.page.evaluate(() => [...document.getElementById('tas-rewind-body').rows]
    .map((row) => [row.className, ...[...row.cells].map((cell) => `${cell.textContent}|${cell.className}`)]));
  for (const [before, count] of [[0, 3], [120, 450], [450, 1], [1, 199], [199, 200], [200, 201], [250, 3]]) {
    await rewindByKey(s);
    await s.fire('rewind-view', view(57700, null, prints(before, 1)));
    await s.page.evaluate(() => { window.rowsBefore = new Set(document.getElementById('tas-rewind-body').rows); });
    await s.fire('rewind-view', view(57700, null, prints(count, 3)));
    const drawn = await rows();
    const created = await s.page.evaluate(() => [...document.getElementById('tas-rewind-body').rows]
      .filter((row) => !window.rowsBefore.has(row)).length);
    await press(s, 'Escape');
    await rewindByKey(s);
    await s.fire('rewind-view', view(57700, null, prints(count, 3)));
    assert.deepEqual(drawn, await rows(), `${count} over ${before}`);
    assert.equal(drawn.length, Math.min(count, 200));
    assert.equal(created, Math.max(0, Math.min(count, 200) - Math.min(before, 200)), `rows created for ${count} over ${before}`);
    await press(s, 'Escape');
  }
});

// [way back to live, live depth-update while rewound]
const BACK_WAYS = [
  ['Escape', (s) => press(s, 'Escape'), true],
  ['Live button', (s) => s.page.click('#rewind-live'), true],
  ['strip to its end', (s) => s.page.locator('#rewind-strip').fill('0'), true],
  ['Escape, no update meanwhile', (s) => press(s, 'Escape'), false],
];

test('the live stream goes on underneath a view and is shown whole on the way back', async (t) => {
  for (const [name, goLive, updated] of BACK_WAYS) {
    await t.test(name, async (t) => {
      const s = await openPage(t, { state: CONNECTED, responses: { rewind: { result: answer(57700) } } });
      await s.fire('depth-update', book(10, 400));
      await s.fire('trade-update', tradePayload({ time: 'live1', price: 10 }));
      const liveBefore = await shown(s);
      await rewoundToOldBook(s);
      const rewound = await shown(s);

      if (updated) await s.fire('depth-update', book(12, 401));
      await s.fire('trade-update', tradePayload({ time: 'live2', price: 12 }));
      await s.deliver([['trade-update', tradePayload({ time: 'live3', price: 11 })], ['trade-update', tradePayload({ time: 'live4', price: 11 })]]);
      assert.deepEqual(await shown(s), rewound, 'the view stays as it was');

      await goLive(s);
      await s.flush();
      assert.deepEqual((await s.calls('rewind_live')).map((c) => c.args), [{}]);
      const expected = updated
        ? { bids: ['11.99'], tob: ['11.99', '0.0200', '12.01'], footer: ['Spread: $0.0200', 'Updates: 401'], stats: ['1.20', '-1.20', '+12.0', '\u219112 \u21931', '12K', '12.00'] }
        : { bids: liveBefore.bids, tob: liveBefore.tob, footer: liveBefore.footer, stats: liveBefore.stats };
      assert.deepEqual(await shown(s), {
        ...expected, tas: ['live4', 'live3', 'live2', 'live1'], rewound: false, badge: '', liveEnabled: false,
      });
      assert.deepEqual(await s.page.evaluate(() => [document.getElementById('rewind-strip').value, document.getElementById('tas-rewind-body').rows.length]),
        ['0', 0]);
    });
  }
});

// [case, how the view comes (after the page is rewound to 57700 unless said), drawn]
const VIEW_CASES = [
  ['while live', async (s) => s.fire('rewind-view', view(57700, book(5, 17))), false],
  ['of another moment', async (s) => { await rewindByKey(s); await s.fire('rewind-view', view(12300, book(5, 17))); }, false],
  ['after going live again', async (s) => { await rewindByKey(s); await press(s, 'Escape'); await s.fire('rewind-view', view(57700, book(5, 17))); }, false],
  ['of the moment asked for', async (s) => { await rewindByKey(s); await s.fire('rewind-view', view(57700, book(5, 17))); }, true],
  ['before its answer', async (s) => {
    await s.respond('rewind', { hold: true });
    await rewindByKey(s);
    await s.fire('rewind-view', view(57700, book(5, 17)));
    await s.settle('rewind', { result: answer(57700) });
  }, true],
];

test('a view is drawn only for the moment asked for, and only while rewound', async (t) => {
  for (const [name, deliver, drawn] of VIEW_CASES) {
    await t.test(name, async (t) => {
      const s = await openPage(t, { state: CONNECTED, responses: { rewind: { result: answer(57700) } } });
      await s.fire('depth-update', book(10, 400));
      await deliver(s);
      await s.flush();
      const { bids, footer } = await shown(s);
      assert.deepEqual({ bids, footer }, drawn
        ? { bids: ['4.99'], footer: ['Spread: $0.0200', 'Updates: 17'] }
        : { bids: ['9.99'], footer: ['Spread: $0.0200', 'Updates: 400'] });
    });
  }
});

// The strip's reach back, brought up to date as the trader takes hold of it,
// and the page's clock at that moment.
const stripReach = (s) => s.page.evaluate(() => {
  const strip = document.getElementById('rewind-strip');
  strip.blur();
  strip.focus();
  return [-Number(strip.min), performance.now()];
});

test('a new session leaves the rewound view without a command and starts the strip over', async (t) => {
  const s = await openPage(t, { state: CONNECTED, responses: { rewind: { result: answer(57700) } } });
  assert.equal((await stripReach(s))[0], 24 * 60 * 60 * 1000, 'a session whose start the page did not see reaches back a day');
  await s.fire('depth-update', book(10, 400));
  await rewoundToOldBook(s);
  await s.fire('connection-status', connectionStatus(false));
  assert.equal((await shown(s)).rewound, true, 'a lost connection keeps the view');
  const started = await s.page.evaluate(() => performance.now());
  await s.fire('connection-status', connectionStatus(true));
  const facts = await shown(s);
  assert.deepEqual([facts.rewound, facts.badge, facts.bids, facts.tas], [false, '', ['9.99'], []]);
  assert.deepEqual(await s.calls('rewind_live'), []);
  assert.deepEqual(await s.page.evaluate(() => [document.getElementById('rewind-strip').min, document.getElementById('rewind-strip').value]), ['-100', '0']);
  const [reach, at] = await stripReach(s);
  assert.ok(reach >= 100 && reach <= Math.ceil((at - started) / 100) * 100, `reaches back ${reach} ms since the session started`);
  // The old session's views are ignored now
  await s.fire('rewind-view', view(57700, book(5, 17)));
  assert.deepEqual((await shown(s)).bids, ['9.99']);
});

// [case, rewound first, save_recording response, args sent, note]
const SAVE_CASES = [
  ['live', false, { result: { path: '/tmp/abat.rec', frames: 42 } }, {}, 'Saved 42 frames to /tmp/abat.rec'],
  ['rewound', true, { result: { path: '/tmp/abat.rec', frames: 7 } }, { to_ms: 57700 }, 'Saved 7 frames to /tmp/abat.rec'],
  ['refused', false, { error: 'Nothing to save' }, {}, 'Nothing to save'],
];

test('Save records the session, up to the moment shown when rewound, and notes the outcome', async (t) => {
  for (const [name, rewind, response, args, note] of SAVE_CASES) {
    await t.test(name, async (t) => {
      const s = await openPage(t, { state: CONNECTED, responses: { rewind: { result: answer(57700) }, save_recording: response } });
      if (rewind) await rewoundToOldBook(s);
      await s.page.click('#rewind-save');
      await s.flush();
      assert.deepEqual((await s.calls('save_recording')).map((c) => c.args), [args]);
      assert.equal(await s.text('#rewind-note'), note);
      assert.equal((await shown(s)).rewound, rewind, 'saving changes nothing shown');
    });
  }
});

// [case, answers of the requests in turn, rewind_live calls]
const REFUSED_CASES = [
  ['the first request', [{ error: 'No session to rewind' }], 0],
  ['a later request', [{ result: answer(57700) }, { error: 'No session to rewind' }], 1],
];

test('a refused rewind goes back to live and shows why', async (t) => {
  for (const [name, answers, liveCalls] of REFUSED_CASES) {
    await t.test(name, async (t) => {
      const s = await openPage(t, { state: CONNECTED });
      await s.fire('depth-update', book(10, 400));
      await s.page.locator('#book-container').click();
      for (const response of answers) {
        await s.respond('rewind', response);
        await press(s, 'Alt+ArrowLeft');
        if ('result' in response) await s.fire('rewind-view', view(response.result.at_ms, book(5, 17)));
      }
      const facts = await shown(s);
      assert.deepEqual([facts.rewound, facts.badge, facts.liveEnabled, facts.bids], [false, '', false, ['9.99']]);
      assert.equal(await s.text('#rewind-note'), 'No session to rewind');
      assert.equal((await s.calls('rewind_live')).length, liveCalls);
    });
  }
});

test('a depth change while rewound asks for the same moment again after the depth is sent', async (t) => {
  const s = await openPage(t, { state: CONNECTED, responses: { rewind: { result: answer(57700) } } });
  await rewoundToOldBook(s);
  await s.page.locator('#depth-slider').fill('20');
  await s.page.waitForFunction(() => window.__stub.calls.filter((c) => c.command === 'rewind').length === 2);
  const sent = (await s.calls()).filter((c) => c.command === 'set_depth' || c.command === 'rewind').slice(1);
  assert.deepEqual(sent.map((c) => [c.command, c.args]), [['set_depth', { depth: 20 }], ['rewind', { at_ms: 57700 }]]);
  assert.equal((await shown(s)).rewound, true);
});

test('the strip sends its newest value once a frame, and one request at a time', async (t) => {
  const s = await openPage(t, { state: CONNECTED, responses: { rewind: { hold: true } } });
  const drag = (values) => s.page.evaluate((list) => {
    const strip = document.getElementById('rewind-strip');
    for (const value of list) {
      strip.value = String(value);
      strip.dispatchEvent(new Event('input', { bubbles: true }));
    }
    return new Promise((resolve) => requestAnimationFrame(() => resolve()));
  }, values);
  await drag([-5000, -6000, -7000]);
  assert.deepEqual(await rewindArgs(s), [{ back_ms: 7000 }]);
  assert.equal((await shown(s)).badge, 'REWIND \u221200:07.0');
  // While that request is unanswered the newest value waits for it
  await drag([-8000]);
  await drag([-9000]);
  assert.deepEqual(await rewindArgs(s), [{ back_ms: 7000 }]);
  await s.settle('rewind', { result: answer(93000) });
  await s.flush();
  assert.deepEqual(await rewindArgs(s), [{ back_ms: 7000 }, { back_ms: 9000 }]);
  // Answered, the strip's value is turned into a session moment from the back end's now
  const since = await s.page.evaluate(() => performance.now());
  await s.settle('rewind', { result: answer(91000) });
  await s.flush();
  await drag([-30000]);
  const elapsed = (await s.page.evaluate(() => performance.now())) - since;
  const [{ at_ms: at }] = (await rewindArgs(s)).slice(2);
  assert.ok(at >= NOW_MS - 30000 && at <= NOW_MS - 30000 + elapsed + 1, `at_ms ${at}`);
});

// [how the page went back to live before the late view and answer came]
const LATE_CASES = [
  ['Esc', (s) => press(s, 'Escape')],
  ['the Live button', (s) => s.page.click('#rewind-live')],
  ['a new stream', (s) => s.fire('connection-status', connectionStatus(true, 'MSFT'))],
];

test('a view or an answer that comes after the page went back to live changes nothing', async (t) => {
  for (const [name, goLive] of LATE_CASES) {
    for (const viewFirst of [true, false]) {
      await t.test(`${name}, then the ${viewFirst ? 'view, then the answer' : 'answer, then the view'}`, async (t) => {
        const s = await openPage(t, { state: CONNECTED, responses: { rewind: { hold: true } } });
        await s.fire('depth-update', book(10, 400));
        await rewindByKey(s);
        await goLive(s);
        const late = [() => s.fire('rewind-view', view(57700, book(5, 17))), () => s.settle('rewind', { result: answer(57700) })];
        for (const step of viewFirst ? late : late.reverse()) {
          await step();
          await s.flush();
        }
        const facts = await shown(s);
        assert.deepEqual([facts.bids, facts.rewound, facts.badge, facts.liveEnabled], [['9.99'], false, '', false]);
        assert.equal(await s.page.inputValue('#rewind-strip'), '0');
        // The next rewind starts from live
        await s.respond('rewind', { result: answer(99000) });
        await press(s, 'Alt+ArrowLeft');
        assert.deepEqual((await rewindArgs(s)).slice(1), [{ back_ms: 1000 }]);
      });
    }
  }
});

// The dimming, the rewind badge and the live feed-health badge
const feedLook = (s) => s.page.evaluate(() => ({
  dimmed: document.body.classList.contains('feed-reconnecting'),
  faded: Number(getComputedStyle(document.getElementById('book-container')).opacity) < 1,
  badge: document.getElementById('rewind-badge').textContent,
  health: document.getElementById('feed-health').dataset.state,
}));

// The rewind row's parts, and whether the badge shows its text whole: the
// time and the feed's words each on one line, every line within the
// badge's width and its line boxes within its height
const rewindRow = (s) => s.page.evaluate(() => {
  const badge = document.getElementById('rewind-badge');
  const box = badge.getBoundingClientRect();
  const range = document.createRange();
  range.selectNodeContents(badge);
  const rects = [...range.getClientRects()].filter((r) => r.width > 0);
  const lines = new Set(rects.map((r) => r.top)).size;
  const lineHeight = parseFloat(getComputedStyle(badge).lineHeight);
  const whole = rects.every((r) => r.left >= box.left && r.right <= box.right && (r.top + r.bottom) / 2 > box.top && (r.top + r.bottom) / 2 < box.bottom)
    && lines * lineHeight <= box.height && badge.scrollWidth <= badge.clientWidth
    && [...badge.querySelectorAll('.rewind-badge-time, .rewind-badge-feed')].every((part) => part.getClientRects().length <= 1);
  return {
    others: [...document.querySelectorAll('#rewind-bar > :not(#rewind-badge)')].map((e) => JSON.stringify(e.getBoundingClientRect())),
    badgeBox: [box.left, box.width],
    whole,
  };
});

// [window, live feed state, live feed state meanwhile]
const FEED_DOWN_CASES = [
  [WINDOW_SIZE, 'live', 'reconnecting'],
  [MINIMUM_WINDOW_SIZE, 'reconnecting', 'live'],
];

test('a view of a moment the feed was down is dimmed and says so; back to live the dimming follows the live feed', async (t) => {
  for (const [viewport, liveState, laterState] of FEED_DOWN_CASES) {
    await t.test(`${viewport.width} x ${viewport.height}, live feed ${liveState} then ${laterState}`, async (t) => {
      const s = await openPage(t, { viewport, state: CONNECTED, responses: { rewind: { result: answer(57700) } } });
      await s.fire('depth-update', book(10, 400));
      await s.fire('feed-health', feedHealth(liveState));
      const live = liveState === 'reconnecting';
      assert.deepEqual(await feedLook(s), { dimmed: live, faded: live, badge: '', health: liveState });
      await rewindByKey(s);
      await s.fire('rewind-view', view(57700, book(5, 17)));
      const row = await rewindRow(s);
      const up = { dimmed: false, faded: false, badge: 'REWIND \u221200:42.3', health: liveState };
      const down = { dimmed: true, faded: true, badge: 'REWIND \u221200:42.3 \u00b7 feed down', health: liveState };
      // [feed_down of the view, look]; absent is not down
      for (const [feedDown, look] of [[true, down], [false, up], [true, down], [undefined, up], [true, down]]) {
        await s.fire('rewind-view', { ...view(57700, book(5, 17)), feed_down: feedDown });
        assert.deepEqual(await feedLook(s), look, `feed_down ${feedDown}`);
        assert.deepEqual(await rewindRow(s), { ...row, whole: true }, `feed_down ${feedDown}: the row stays, the badge shows it whole`);
      }
      // The live feed changes underneath: the view keeps its look until the way back
      await s.fire('feed-health', feedHealth(laterState));
      assert.deepEqual(await feedLook(s), { ...down, health: laterState });
      await press(s, 'Escape');
      const later = laterState === 'reconnecting';
      assert.deepEqual(await feedLook(s), { dimmed: later, faded: later, badge: '', health: laterState });
    });
  }
});

test('after a Disconnect the strip and the steps count from the session\'s end, however long ago it ended', async (t) => {
  const s = await openPage(t, { fakeClock: true, state: CONNECTED, responses: { rewind: { result: answer(99000) } } });
  const dragTo = async (value) => {
    await s.page.evaluate((v) => {
      const strip = document.getElementById('rewind-strip');
      strip.value = String(v);
      strip.dispatchEvent(new Event('input', { bubbles: true }));
    }, value);
    await s.page.clock.runFor(100);
    await s.flush();
  };
  // A session of NOW_MS as the page saw it, ended five minutes ago
  await s.fire('connection-status', connectionStatus(true));
  await s.page.clock.runFor(NOW_MS);
  await s.fire('connection-status', connectionStatus(false));
  await s.page.clock.runFor(5 * 60 * 1000);
  assert.equal((await stripReach(s))[0], NOW_MS, 'live, the strip reaches back over the session');

  // A second before the end, and a minute spent looking at it
  await rewindByKey(s);
  assert.equal((await shown(s)).badge, 'REWIND \u221200:01.0');
  await s.page.clock.runFor(60 * 1000);
  assert.equal((await stripReach(s))[0], NOW_MS, 'rewound, the strip reaches back from the end');
  // The strip 30 s before the end, a step back, the strip a second before the end
  await s.respond('rewind', { result: answer(70000) });
  await dragTo(-30000);
  await s.respond('rewind', { result: answer(69000) });
  await press(s, 'Alt+ArrowLeft');
  await s.respond('rewind', { result: answer(99000) });
  await dragTo(-1000);
  assert.deepEqual(await rewindArgs(s), [{ back_ms: 1000 }, { at_ms: 70000 }, { at_ms: 69000 }, { at_ms: 99000 }]);
  // A step forward reaches the end: live
  await press(s, 'Alt+ArrowRight');
  assert.equal((await rewindArgs(s)).length, 4);
  assert.equal((await s.calls('rewind_live')).length, 1);
  assert.equal((await shown(s)).rewound, false);
});

// The strip's scale as the page shows it: the span of its input (session
// ms, from the back end's now), its labels with the session moment each
// names and the moment at its place, and its marks as spans of session ms.
const stripScale = (s, nowMs) => s.page.evaluate((now) => {
  const strip = document.getElementById('rewind-strip');
  const axis = document.getElementById('rewind-axis').getBoundingClientRect();
  const from = now + Number(strip.min);
  const to = now + Number(strip.max);
  const at = (element) => {
    const box = element.getBoundingClientRect();
    return from + ((box.left + (element.classList.contains('rewind-tick') ? box.width / 2 : 0) - axis.left) / axis.width) * (to - from);
  };
  // Session moment 0 is the page's clock 1000 ms after the epoch (the fake clock's start)
  const named = (text) => {
    const [h, m, sec = 0] = text.split(':').map(Number);
    const candidates = [-1, 0, 1].map((day) => {
      const d = new Date(1000 + day * 86400000);
      d.setHours(h, m, sec, 0);
      return d.getTime() - 1000;
    });
    return candidates.find((c) => c >= from - 1 && c <= to + 1) ?? NaN;
  };
  return {
    from, to,
    ticks: [...document.querySelectorAll('#rewind-axis .rewind-tick')].map((tick) => ({
      text: tick.textContent, named: named(tick.textContent), at: at(tick), left: tick.getBoundingClientRect().left,
    })),
    marks: [...document.querySelectorAll('#rewind-axis .rewind-mark')].map((mark) => ({
      kind: mark.className.replace('rewind-mark ', ''), from: at(mark),
      to: at(mark) + (mark.getBoundingClientRect().width / axis.width) * (to - from),
    })),
    pixelMs: (to - from) / axis.width,
  };
}, nowMs);

test('the strip spans the whole day with an hour/minute axis, marks outages and the part no longer kept, and the wheel zooms around the pointer', async (t) => {
  const HOUR = 60 * 60 * 1000;
  const DAY_MS = 6.5 * HOUR;
  const outages = [{ from_ms: 2 * HOUR, to_ms: 2 * HOUR + 10 * 60 * 1000 }, { from_ms: 6 * HOUR, to_ms: null }];
  const dayAnswer = (at_ms) => ({ at_ms, start_ms: 20 * 60 * 1000, now_ms: DAY_MS, outages });
  const s = await openPage(t, { fakeClock: true, state: CONNECTED, responses: { rewind: { result: dayAnswer(DAY_MS - 1000) } } });
  await s.fire('connection-status', connectionStatus(true));
  await s.page.clock.fastForward(DAY_MS);
  await rewindByKey(s);
  await s.fire('rewind-view', view(DAY_MS - 1000, book(5, 17), [], DAY_MS));

  const whole = await stripScale(s, DAY_MS);
  assert.deepEqual([whole.from, whole.to], [0, DAY_MS], 'the whole session');
  // Labels name whole hours or minutes, each placed at the moment it names, in order and apart
  assert.ok(whole.ticks.length >= 3, JSON.stringify(whole.ticks));
  for (const [i, tick] of whole.ticks.entries()) {
    assert.match(tick.text, /^\d\d:\d\d$/);
    assert.ok(Math.abs(tick.named - tick.at) <= 2 * whole.pixelMs, `${tick.text} at ${tick.at}, names ${tick.named}`);
    if (i > 0) assert.ok(tick.left - whole.ticks[i - 1].left >= 40, 'labels apart');
  }
  // The part given up, the outage that ended and the one still under way
  const near = (a, b) => Math.abs(a - b) <= 2 * whole.pixelMs;
  assert.deepEqual(whole.marks.map((m) => m.kind), ['given-up', 'outage', 'outage']);
  const expected = [[0, 20 * 60 * 1000], [2 * HOUR, 2 * HOUR + 10 * 60 * 1000], [6 * HOUR, DAY_MS]];
  for (const [i, [from, to]] of expected.entries()) {
    assert.ok(near(whole.marks[i].from, from) && near(whole.marks[i].to, to), `${JSON.stringify(whole.marks[i])} for ${from}..${to}`);
  }

  // The wheel over the strip's first quarter: each notch in narrows it, the moment under the pointer stays put
  const box = await s.page.locator('#rewind-axis').boundingBox();
  const x = Math.round(box.x + box.width / 4);
  await s.page.mouse.move(x, box.y + 6);
  const under = (scale) => scale.from + ((x - box.x) / box.width) * (scale.to - scale.from);
  let last = whole;
  for (let notch = 0; notch < 20; notch++) {
    await s.page.mouse.wheel(0, -100);
    await s.flush();
    const scale = await stripScale(s, DAY_MS);
    assert.ok(scale.to - scale.from <= last.to - last.from, 'narrower or at the narrowest');
    // Within a pixel of the whole day (the pointer's place is whole pixels)
    assert.ok(Math.abs(under(scale) - under(whole)) <= whole.pixelMs, `${under(scale)} stays under the pointer`);
    last = scale;
  }
  assert.ok(Math.abs(last.to - last.from - 60000) <= 200, `down to the last minute: ${last.to - last.from}`);
  assert.ok(last.ticks.length >= 1 && last.ticks.every((tick) => /^\d\d:\d\d:\d\d$/.test(tick.text)), JSON.stringify(last.ticks));
  for (const tick of last.ticks) assert.ok(Math.abs(tick.named - tick.at) <= 2 * last.pixelMs, tick.text);
  // A step while zoomed takes the strip along to the moment shown
  await s.respond('rewind', { result: dayAnswer(DAY_MS - 61000) });
  await press(s, 'Alt+PageUp');
  await s.fire('rewind-view', view(DAY_MS - 61000, book(5, 17), [], DAY_MS));
  const followed = await stripScale(s, DAY_MS);
  const thumb = DAY_MS + Number(await s.page.evaluate(() => document.getElementById('rewind-strip').value));
  assert.ok(thumb >= followed.from && thumb <= followed.to, `the moment shown ${thumb} is on the strip ${followed.from}..${followed.to}`);
  // Out again, notch by notch, to the whole session
  for (let notch = 0; notch < 20; notch++) await s.page.mouse.wheel(0, 100);
  await s.flush();
  const out = await stripScale(s, DAY_MS);
  assert.deepEqual([out.from, out.to], [0, DAY_MS]);
});
