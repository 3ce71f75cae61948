// Connecting and disconnecting: the symbol's normalisation, the status line,
// the button's text, class and enabled state, error texts, and the
// "connection-status" event; also the window keys (Ctrl+W, Ctrl+,).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { INIT_COMMANDS, pageSuite } from '../harness/browser.js';
import { connectionStatus, depthPayload, level, statePayload } from '../harness/payloads.js';

const openPage = pageSuite({ before, after });

const buttonState = (s) => s.page.evaluate(() => {
  const button = document.getElementById('connect-btn');
  return { text: button.textContent, className: button.className, disabled: button.disabled };
});
const statusLine = (s) => s.page.evaluate(() => [document.getElementById('status-dot').className, document.getElementById('status-text').textContent]);

// [typed symbol, how connect is triggered, symbol sent]
const SYMBOL_CASES = [
  ['  abat  ', 'Enter', 'ABAT'],
  ['\tmsft\t', 'click', 'MSFT'],
  ['BRK.B', 'Enter', 'BRK.B'],
];

test('the typed symbol is trimmed, upper-cased, written back and sent with the slider depth', async (t) => {
  for (const [typed, trigger, sent] of SYMBOL_CASES) {
    await t.test(JSON.stringify(typed), async (t) => {
      const s = await openPage(t, { responses: { connect: { hold: true } } });
      await s.page.locator('#depth-slider').fill('23');
      await s.page.fill('#symbol-input', typed);
      if (trigger === 'Enter') await s.page.press('#symbol-input', 'Enter');
      else await s.page.click('#connect-btn');
      assert.deepEqual((await s.calls('connect')).map((c) => c.args), [{ symbol: sent, depth: 23 }]);
      assert.equal(await s.page.inputValue('#symbol-input'), sent);
      assert.deepEqual(await statusLine(s), ['disconnected', 'Connecting\u2026']);
      assert.deepEqual(await buttonState(s), { text: 'Connect', className: '', disabled: true });
    });
  }
});

test('a blank symbol does nothing', async (t) => {
  for (const typed of ['', '   ', '\t ']) {
    await t.test(JSON.stringify(typed), async (t) => {
      const s = await openPage(t);
      await s.fire('trade-update', { time: 't', price: 1, size: 1, exchange: 'X' });
      await s.page.fill('#symbol-input', typed);
      await s.page.press('#symbol-input', 'Enter');
      await s.page.click('#connect-btn');
      assert.deepEqual(await s.calls('connect'), []);
      assert.deepEqual(await statusLine(s), ['disconnected', 'Disconnected']);
      assert.equal(await s.page.inputValue('#symbol-input'), typed);
      assert.equal(await s.page.evaluate(() => document.getElementById('tas-body').rows.length), 1);
    });
  }
});

test('the button stays disabled after a successful connect until connection-status', async (t) => {
  const s = await openPage(t, { responses: { connect: { hold: true } } });
  await s.page.fill('#symbol-input', 'abat');
  await s.page.press('#symbol-input', 'Enter');
  await s.settle('connect', { result: null });
  await s.flush();
  assert.deepEqual(await buttonState(s), { text: 'Connect', className: '', disabled: true });
  assert.deepEqual(await statusLine(s), ['disconnected', 'Connecting\u2026']);
  await s.fire('connection-status', connectionStatus(true, 'ABAT'));
  assert.deepEqual(await buttonState(s), { text: 'Disconnect', className: 'connected', disabled: false });
  assert.deepEqual(await statusLine(s), ['connected', 'ABAT']);
  const colours = await s.page.evaluate(() => [getComputedStyle(document.getElementById('status-dot')).backgroundColor, getComputedStyle(document.getElementById('connect-btn')).color]);
  assert.deepEqual(colours, ['rgb(0, 200, 80)', 'rgb(220, 50, 50)']);
});

test('a failed connect shows its error and enables the button', async (t) => {
  const s = await openPage(t, { responses: { connect: { error: 'Symbol cannot be empty' } } });
  await s.page.fill('#symbol-input', 'x');
  await s.page.click('#connect-btn');
  await s.flush();
  assert.deepEqual(await statusLine(s), ['disconnected', 'Error: Symbol cannot be empty']);
  assert.deepEqual(await buttonState(s), { text: 'Connect', className: '', disabled: false });
  // Still not connected: the button connects again
  await s.page.click('#connect-btn');
  assert.deepEqual(await s.commandNames(), [...INIT_COMMANDS, 'connect', 'connect']);
});

// [payload, dot, status text, button text, button class]
const STATUS_CASES = [
  [connectionStatus(true, 'TSLA'), 'connected', 'TSLA', 'Disconnect', 'connected'],
  [connectionStatus(true, ''), 'connected', 'Connected', 'Disconnect', 'connected'],
  [connectionStatus(true, null), 'connected', 'Connected', 'Disconnect', 'connected'],
  [connectionStatus(false, 'TSLA'), 'disconnected', 'Disconnected', 'Connect', ''],
  [connectionStatus(false, null), 'disconnected', 'Disconnected', 'Connect', ''],
];

test('connection-status sets the dot, the status text and the button', async (t) => {
  const s = await openPage(t);
  for (const [payload, dot, text, buttonText, buttonClass] of STATUS_CASES) {
    await s.page.evaluate(() => { document.getElementById('connect-btn').disabled = true; });
    await s.fire('connection-status', payload);
    assert.deepEqual(await statusLine(s), [dot, text], JSON.stringify(payload));
    assert.deepEqual(await buttonState(s), { text: buttonText, className: buttonClass, disabled: false }, JSON.stringify(payload));
  }
});

test('the button disconnects while connected; the state changes only with the event', async (t) => {
  const s = await openPage(t, { state: statePayload({ symbol: 'ABAT', connected: true }), responses: { disconnect: { hold: true } } });
  await s.page.click('#connect-btn');
  assert.deepEqual((await s.calls('disconnect')).map((c) => c.args), [{}]);
  assert.equal((await buttonState(s)).disabled, true);
  await s.settle('disconnect', { result: null });
  await s.flush();
  assert.deepEqual(await buttonState(s), { text: 'Disconnect', className: 'connected', disabled: false });
  assert.deepEqual(await statusLine(s), ['connected', 'ABAT']);
  await s.fire('connection-status', connectionStatus(false, 'ABAT'));
  assert.deepEqual(await statusLine(s), ['disconnected', 'Disconnected']);
  await s.page.fill('#symbol-input', 'msft');
  await s.page.click('#connect-btn');
  assert.deepEqual((await s.calls('connect')).map((c) => c.args.symbol), ['MSFT']);
});

test('a failed disconnect shows its error and enables the button', async (t) => {
  const s = await openPage(t, { state: statePayload({ symbol: 'ABAT', connected: true }), responses: { disconnect: { error: 'runtime gone' } } });
  await s.page.click('#connect-btn');
  await s.flush();
  assert.deepEqual(await statusLine(s), ['connected', 'Error: runtime gone']);
  assert.deepEqual(await buttonState(s), { text: 'Disconnect', className: 'connected', disabled: false });
});

test('Enter in the symbol field connects even while connected', async (t) => {
  const s = await openPage(t, { state: statePayload({ symbol: 'ABAT', connected: true }) });
  await s.page.fill('#symbol-input', 'nvda');
  await s.page.press('#symbol-input', 'Enter');
  assert.deepEqual((await s.calls('connect')).map((c) => c.args.symbol), ['NVDA']);
  assert.deepEqual(await s.calls('disconnect'), []);
});

test('connecting keeps the ladder, top of book, footer, company line and LULD band', async (t) => {
  const s = await openPage(t);
  await s.fire('depth-update', depthPayload({ bids: [level(10, [['A', 1]])], best_bid: 10, update_count: 7 }));
  await s.fire('company-info', { long_name: 'Acme', industry: 'Tools', category: 'Anvils' });
  await s.fire('luld-update', { symbol: 'ABAT', limit_up: 11, limit_down: 9, indicator: null });
  const snapshot = () => s.page.evaluate(() => ['book-body', 'tob-bid', 'update-count', 'spread-display', 'company-info', 'luld-up', 'luld-down']
    .map((id) => document.getElementById(id).textContent).concat(document.getElementById('luld-bar').style.display));
  const beforeConnect = await snapshot();
  await s.page.fill('#symbol-input', 'abat');
  await s.page.press('#symbol-input', 'Enter');
  assert.deepEqual(await snapshot(), beforeConnect);
});

// [where the focus is, key]
const CLOSE_CASES = [
  ['#symbol-input', 'Control+w'],
  ['#book-container', 'Control+w'],
  ['#settings-apikey', 'Control+w'],
];

test('Ctrl+W calls close_window once wherever the focus is', async (t) => {
  for (const [target, key] of CLOSE_CASES) {
    await t.test(target, async (t) => {
      const s = await openPage(t);
      if (target === '#settings-apikey') await s.page.click('#settings-btn');
      await s.page.locator(target).click();
      // A window listener runs after the page's own handlers and sees whether they suppressed the key
      await s.page.evaluate(() => {
        window.keyOutcomes = [];
        window.addEventListener('keydown', (event) => window.keyOutcomes.push([event.key, event.defaultPrevented]));
      });
      await s.page.keyboard.press(key);
      assert.deepEqual((await s.calls('close_window')).map((c) => c.args), [{}]);
      assert.deepEqual(await s.page.evaluate(() => window.keyOutcomes.filter(([k]) => k === 'w')), [['w', true]]);
    });
  }
});

test('Ctrl with an upper-case "W" key value does not close the window', async (t) => {
  const s = await openPage(t);
  await s.page.locator('#book-container').click();
  await s.page.keyboard.press('Control+Shift+W');
  assert.deepEqual(await s.calls('close_window'), []);
});

test('Ctrl+, opens the settings dialog from the symbol field too', async (t) => {
  const s = await openPage(t);
  await s.page.locator('#symbol-input').click();
  await s.page.keyboard.press('Control+Comma');
  await s.flush();
  assert.equal(await s.className('#settings-overlay'), 'modal-overlay');
  assert.deepEqual(await s.commandNames(), [...INIT_COMMANDS, 'get_settings']);
  assert.equal(await s.page.inputValue('#symbol-input'), '');
});
