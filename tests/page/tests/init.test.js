// The first load: subscriptions, get_state filling the page (depth outside
// 10..50 included), the console message on failure, the focus, the company
// line built from contract details, and get_feed_state setting the
// feed-health badge and the LULD box, dot and band unless newer events did.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { INIT_COMMANDS, pageSuite } from '../harness/browser.js';
import { connectionStatus, feedHealth, feedStatePayload, statePayload } from '../harness/payloads.js';

const openPage = pageSuite({ before, after });

const EVENTS = [
  'depth-update', 'connection-status', 'company-info', 'trade-update', 'luld-connection-status', 'luld-update', 'feed-health', 'rewind-view',
  'alert', 'alert-rules', 'present', 'view', 'settings-changed', 'heatmap-columns',
];

const pageState = (s) => s.page.evaluate(() => {
  const el = (id) => document.getElementById(id);
  return {
    symbol: el('symbol-input').value,
    slider: el('depth-slider').value,
    depthValue: el('depth-value').textContent,
    dot: el('status-dot').className,
    status: el('status-text').textContent,
    button: [el('connect-btn').textContent, el('connect-btn').className],
    company: el('company-info').textContent,
    stats: el('stats-checkbox').checked,
    bars: [el('stats-bar').style.display, el('volume-bar').style.display],
    aot: el('aot-checkbox').checked,
    luld: el('luld-checkbox').checked,
    focus: document.activeElement.id,
  };
});

test('the page subscribes to each of its events once before asking for the state, its display options, the feeds\' state and the view', async (t) => {
  const s = await openPage(t, { responses: { get_state: { hold: true }, get_display_options: { hold: true } }, waitForInit: false });
  const counts = await s.page.evaluate(() => window.__stub.listenerCounts());
  assert.deepEqual(counts, Object.fromEntries(EVENTS.map((name) => [name, 1])));
  assert.deepEqual((await s.calls()).map((c) => [c.command, c.args]), INIT_COMMANDS.map((command) => [command, {}]));
});

test('a failed get_display_options is logged and the state still fills the page', async (t) => {
  const s = await openPage(t, {
    state: statePayload({ symbol: 'ABAT', depth: 25 }),
    responses: { get_display_options: { error: 'no options' } },
  });
  const state = await pageState(s);
  assert.deepEqual([state.symbol, state.slider, state.focus], ['ABAT', '25', 'symbol-input']);
  const errors = s.consoleMessages.filter((m) => m.type === 'error').map((m) => m.text);
  assert.equal(errors.length, 1);
  assert.match(errors[0], /^get_display_options failed: .*no options/);
});

test('a disconnected state fills the symbol, depth and switches and focuses the symbol field', async (t) => {
  const s = await openPage(t, { state: statePayload({ symbol: 'ABAT', depth: 25, stats_visible: false, always_on_top: true }) });
  assert.deepEqual(await pageState(s), {
    symbol: 'ABAT', slider: '25', depthValue: '25', dot: 'disconnected', status: 'Disconnected',
    button: ['Connect', ''], company: '', stats: false, bars: ['none', 'none'], aot: true, luld: false, focus: 'symbol-input',
  });
});

test('a connected state shows the stream and its company line and leaves the focus alone', async (t) => {
  const s = await openPage(t, {
    state: statePayload({ symbol: 'TSLA', connected: true, depth: 50, company_info: { long_name: 'Tesla Inc', industry: 'Consumer, Cyclical', category: 'Auto Manufacturers' } }),
  });
  assert.deepEqual(await pageState(s), {
    symbol: 'TSLA', slider: '50', depthValue: '50', dot: 'connected', status: 'TSLA', button: ['Disconnect', 'connected'],
    company: 'Tesla Inc | Consumer, Cyclical / Auto Manufacturers', stats: true, bars: ['flex', 'flex'], aot: false, luld: false, focus: '',
  });
});

test('a connected state without a symbol says Connected; no symbol leaves the field empty', async (t) => {
  const s = await openPage(t, { state: statePayload({ symbol: '', connected: true }) });
  const state = await pageState(s);
  assert.equal(state.status, 'Connected');
  assert.equal(state.symbol, '');
});

// [depth received, slider, depth shown]
const DEPTH_CASES = [
  [10, '10', '10'],
  [50, '50', '50'],
  [5, '10', '5'],
  [0, '10', '0'],
  [80, '50', '80'],
];

test('a depth outside 10..50 puts the slider at the nearer bound and shows the number received', async (t) => {
  for (const [depth, slider, shown] of DEPTH_CASES) {
    await t.test(String(depth), async (t) => {
      const s = await openPage(t, { state: statePayload({ depth }) });
      const state = await pageState(s);
      assert.deepEqual([state.slider, state.depthValue], [slider, shown]);
      await s.page.fill('#symbol-input', 'abat');
      await s.page.press('#symbol-input', 'Enter');
      assert.deepEqual((await s.calls('connect')).map((c) => c.args), [{ symbol: 'ABAT', depth: Number(slider) }]);
    });
  }
});

test('a failed get_state is logged and the page keeps its initial look', async (t) => {
  const s = await openPage(t, { responses: { get_state: { error: 'no state yet' } } });
  assert.deepEqual(await pageState(s), {
    symbol: '', slider: '15', depthValue: '15', dot: 'disconnected', status: 'Disconnected', button: ['Connect', ''],
    company: '', stats: true, bars: ['', ''], aot: false, luld: false, focus: 'symbol-input',
  });
  const errors = s.consoleMessages.filter((m) => m.type === 'error').map((m) => m.text);
  assert.equal(errors.length, 1);
  assert.match(errors[0], /^init failed: .*no state yet/);
});

test('a reload shows the LULD box as the back end holds it, not as it was left', async (t) => {
  const s = await openPage(t);
  await s.page.click('#luld-checkbox');
  assert.equal(await s.page.isChecked('#luld-checkbox'), true);
  await s.page.reload();
  await s.flush();
  assert.equal(await s.page.isChecked('#luld-checkbox'), false);
  assert.equal(await s.className('#luld-dot'), 'luld-dot disconnected');
});

// [long_name, industry, category, company line]
const COMPANY_CASES = [
  ['Acme Corp', 'Technology', 'Software', 'Acme Corp | Technology / Software'],
  ['Acme Corp', '', 'Software', 'Acme Corp |  / Software'],
  ['Acme Corp', 'Technology', '', 'Acme Corp | Technology / '],
  ['Acme Corp', '', '', 'Acme Corp'],
  ['', '', '', ''],
];

test('the company line from company-info replaces the previous one', async (t) => {
  const s = await openPage(t);
  const shown = await s.page.evaluate((cases) => cases.map(([long_name, industry, category]) => {
    window.__stub.fire('company-info', { long_name, industry, category });
    return document.getElementById('company-info').textContent;
  }), COMPANY_CASES);
  assert.deepEqual(shown, COMPANY_CASES.map((c) => c[3]));
});

// ---- The feeds' state at load ----

const BAND = { symbol: 'ABAT', limit_up: 4.6, limit_down: 3.8, indicator: null };
const LIVE_FEED = feedStatePayload({ feed_health: feedHealth('live'), luld_enabled: true, luld_connected: true, luld: BAND });
const NEWER_BAND = { symbol: 'ABAT', limit_up: 5, limit_down: 4, indicator: null };

const feedShown = (s) => s.page.evaluate(() => {
  const el = (id) => document.getElementById(id);
  return {
    health: [el('feed-health').dataset.state, el('feed-health').textContent],
    box: el('luld-checkbox').checked,
    dot: el('luld-dot').className,
    band: [getComputedStyle(el('luld-bar')).display, el('luld-up').textContent, el('luld-down').textContent],
  };
});

const LIVE_SHOWN = { health: ['live', 'Live'], box: true, dot: 'luld-dot connected', band: ['flex', '4.60', '3.80'] };
const NOTHING_SHOWN = { health: ['off', ''], box: false, dot: 'luld-dot disconnected', band: ['none', '--', '--'] };
const fire = (name, payload) => (s) => s.fire(name, payload);

// [case, get_feed_state's answer, what happens while it is on its way, what happens after it, shown]
const FEED_STATE_CASES = [
  ['a live stream and its band', { result: LIVE_FEED }, null, null, LIVE_SHOWN],
  ['LULD on and connected, no band yet', { result: { ...LIVE_FEED, luld: null } }, null, null,
    { ...LIVE_SHOWN, band: ['none', '--', '--'] }],
  ['LULD off, the feed silent', { result: feedStatePayload({ feed_health: feedHealth('silent', 12) }) }, null, null,
    { ...NOTHING_SHOWN, health: ['silent', 'Silent \u00b7 book 12 s old'] }],
  ['the command fails (an older back end)', { error: 'unknown command get_feed_state' }, null, null, NOTHING_SHOWN],
  ['events after the answer', { result: LIVE_FEED }, null,
    async (s) => { await fire('feed-health', feedHealth('silent'))(s); await fire('luld-update', NEWER_BAND)(s); },
    { ...LIVE_SHOWN, health: ['silent', 'Silent'], band: ['flex', '5.00', '4.00'] }],
  ['feed-health before the answer', { result: LIVE_FEED }, fire('feed-health', feedHealth('reconnecting', 7)), null,
    { ...LIVE_SHOWN, health: ['reconnecting', 'Reconnecting \u00b7 book 7 s old'] }],
  ['luld-connection-status before the answer', { result: LIVE_FEED }, fire('luld-connection-status', { connected: false }), null,
    { ...LIVE_SHOWN, dot: 'luld-dot disconnected', band: ['none', '--', '--'] }],
  ['luld-update before the answer', { result: LIVE_FEED }, fire('luld-update', NEWER_BAND), null,
    { ...LIVE_SHOWN, band: ['flex', '5.00', '4.00'] }],
  ['a new stream before the answer', { result: LIVE_FEED }, fire('connection-status', connectionStatus(true, 'MSFT')), null,
    { ...LIVE_SHOWN, dot: 'luld-dot disconnected', band: ['none', '--', '--'] }],
  ['the trader clears the LULD box before the answer', { result: LIVE_FEED }, async (s) => { await s.page.click('#luld-checkbox'); await s.page.click('#luld-checkbox'); }, null,
    { ...LIVE_SHOWN, box: false, dot: 'luld-dot disconnected', band: ['none', '--', '--'] }],
];

test('get_feed_state sets the feed-health badge and the LULD box, dot and band, except what a newer event set', async (t) => {
  for (const [name, answer, meanwhile, after, expected] of FEED_STATE_CASES) {
    await t.test(name, async (t) => {
      const s = await openPage(t, {
        state: statePayload({ symbol: 'ABAT', connected: true }),
        responses: { get_feed_state: meanwhile === null ? answer : { hold: true } },
      });
      if (meanwhile !== null) {
        await meanwhile(s);
        await s.settle('get_feed_state', answer);
        await s.flush();
      }
      if (after !== null) await after(s);
      assert.deepEqual(await feedShown(s), expected);
      const errors = s.consoleMessages.filter((m) => m.type === 'error').map((m) => m.text);
      assert.deepEqual(errors.map((text) => /^get_feed_state failed: .*unknown command get_feed_state/.test(text)), 'error' in answer ? [true] : []);
      assert.equal((await pageState(s)).symbol, 'ABAT', 'the state fills the page whatever the answer');
    });
  }
});
