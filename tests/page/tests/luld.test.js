// The LULD band: the bar shown by "luld-update", the dot and the hidden bar
// from "luld-connection-status", and the LULD check box; the distance to the
// band; the band of the old stream gone at a switch or a Disconnect.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from '../harness/browser.js';
import { connectionStatus, statePayload } from '../harness/payloads.js';

const openPage = pageSuite({ before, after });

const band = (s) => s.page.evaluate(() => ({
  display: document.getElementById('luld-bar').style.display,
  shown: getComputedStyle(document.getElementById('luld-bar')).display,
  up: document.getElementById('luld-up').textContent,
  down: document.getElementById('luld-down').textContent,
  dot: document.getElementById('luld-dot').className,
}));

const update = (limit_up, limit_down, symbol = 'ABAT') => ({ symbol, limit_up, limit_down, indicator: null });

test('luld-update shows the band in price format whatever its symbol or the box', async (t) => {
  const s = await openPage(t);
  await s.fire('luld-update', update(12.345, 0.9876, 'OTHER'));
  assert.deepEqual(await band(s), { display: 'flex', shown: 'flex', up: '12.35', down: '0.9876', dot: 'luld-dot disconnected' });
  await s.fire('luld-update', { symbol: 'ABAT', limit_up: 11, limit_down: 9, indicator: 'A' });
  assert.deepEqual(await band(s), { display: 'flex', shown: 'flex', up: '11.00', down: '9.00', dot: 'luld-dot disconnected' });
});

test('luld-connection-status sets the dot; a lost feed hides and clears the band', async (t) => {
  const s = await openPage(t);
  await s.fire('luld-connection-status', { connected: true });
  await s.fire('luld-update', update(11, 9));
  assert.deepEqual(await band(s), { display: 'flex', shown: 'flex', up: '11.00', down: '9.00', dot: 'luld-dot connected' });
  assert.equal(await s.page.evaluate(() => getComputedStyle(document.getElementById('luld-dot')).backgroundColor), 'rgb(0, 200, 80)');
  await s.fire('luld-connection-status', { connected: true });
  assert.equal((await band(s)).shown, 'flex', 'a connected status keeps the band');
  await s.fire('luld-connection-status', { connected: false });
  assert.deepEqual(await band(s), { display: 'none', shown: 'none', up: '--', down: '--', dot: 'luld-dot disconnected' });
  assert.equal(await s.page.evaluate(() => getComputedStyle(document.getElementById('luld-dot')).backgroundColor), 'rgb(136, 136, 136)');
});

test('the LULD box switches the feed; clearing it hides the band', async (t) => {
  const s = await openPage(t);
  await s.page.click('#luld-checkbox');
  await s.fire('luld-update', update(11, 9));
  assert.equal((await band(s)).shown, 'flex');
  await s.page.click('#luld-checkbox');
  assert.deepEqual((await s.calls('set_luld_enabled')).map((c) => c.args), [{ enabled: true }, { enabled: false }]);
  assert.deepEqual(await band(s), { display: 'none', shown: 'none', up: '--', down: '--', dot: 'luld-dot disconnected' });
});

test('a failing set_luld_enabled is not shown and the box keeps its state', async (t) => {
  const s = await openPage(t, { responses: { set_luld_enabled: { error: 'no runtime' } } });
  await s.page.click('#luld-checkbox');
  await s.flush();
  assert.equal(await s.page.isChecked('#luld-checkbox'), true);
  assert.equal(await s.text('#status-text'), 'Disconnected');
});

// ---- Distance to the band ----

const distances = (s) => s.page.evaluate(() => ({
  up: document.getElementById('luld-up-dist').textContent,
  down: document.getElementById('luld-down-dist').textContent,
  near: document.getElementById('luld-bar').classList.contains('luld-near'),
}));

const trade = (price) => ({ time: '09:30:00', price, size: 100, exchange: 'NSDQ' });

// [case, limit up, limit down, last trade price, up text, down text, near]
const DISTANCE_CASES = [
  ['the worked example', 10.5, 9.5, 10, '+5.0%', '-5.0%', false],
  ['1.0 % to the upper band exactly', 10.1, 9, 10, '+1.0%', '-10.0%', true],
  ['1.0 % to the lower band exactly', 11, 9.9, 10, '+10.0%', '-1.0%', true],
  // Binary arithmetic makes this 1.0000000000000009 %
  ['1.0 % exactly in prices that are not exact in binary', 4.04, 3, 4, '+1.0%', '-25.0%', true],
  ['just over 1.0 % shows 1.0 but is not near', 10.101, 9.899, 10, '+1.0%', '-1.0%', false],
  ['1.1 %', 10.11, 9.89, 10, '+1.1%', '-1.1%', false],
  ['at the upper band', 10.5, 9.5, 10.5, '+0.0%', '-9.5%', true],
  ['past the upper band', 10.5, 9.5, 10.6, '-0.9%', '-10.4%', true],
  ['far past the upper band', 10.5, 9.5, 12, '-12.5%', '-20.8%', true],
  ['at the lower band', 10.5, 9.5, 9.5, '+10.5%', '+0.0%', true],
  ['past the lower band', 10.5, 9.5, 9, '+16.7%', '+5.6%', true],
  ['a sub-dollar price', 0.55, 0.45, 0.5, '+10.0%', '-10.0%', false],
];

test('distances to the bands in percent of the last trade price, and luld-near within 1.0 %', async (t) => {
  const s = await openPage(t);
  for (const [name, limitUp, limitDown, price, up, down, near] of DISTANCE_CASES) {
    // Trade then band, and band then trade: the same distances either way
    await s.fire('trade-update', trade(price));
    await s.fire('luld-update', update(limitUp, limitDown));
    assert.deepEqual(await distances(s), { up, down, near }, `${name}: the band after the trade`);
    await s.fire('luld-update', update(limitUp * 3, limitDown / 3));
    await s.fire('trade-update', trade(limitUp * 2));
    await s.fire('luld-update', update(limitUp, limitDown));
    await s.fire('trade-update', trade(price));
    assert.deepEqual(await distances(s), { up, down, near }, `${name}: the trade after the band`);
  }
});

test('without a last trade price, or without a band, both distances are empty and the bar is not near', async (t) => {
  const s = await openPage(t);
  await s.fire('luld-update', update(10.05, 9.5));
  assert.deepEqual(await distances(s), { up: '', down: '', near: false }, 'a band, no trade yet');
  await s.fire('trade-update', trade(10));
  assert.deepEqual(await distances(s), { up: '+0.5%', down: '-5.0%', near: true });

  // Connecting forgets the last trade price; the band stays
  await s.page.fill('#symbol-input', 'ABAT');
  await s.page.press('#symbol-input', 'Enter');
  assert.deepEqual(await distances(s), { up: '', down: '', near: false }, 'after a connect');
  assert.equal((await band(s)).up, '10.05');
  await s.fire('trade-update', trade(10));
  assert.equal((await distances(s)).near, true);

  // A lost LULD feed takes the band away
  await s.fire('luld-connection-status', { connected: false });
  assert.deepEqual(await distances(s), { up: '', down: '', near: false }, 'the feed lost');
  await s.fire('trade-update', trade(10.01));
  assert.deepEqual(await distances(s), { up: '', down: '', near: false }, 'a trade without a band');

  // Clearing the LULD box too
  await s.fire('luld-update', update(10.05, 9.5));
  assert.equal((await distances(s)).near, true);
  await s.page.click('#luld-checkbox');
  await s.page.click('#luld-checkbox');
  assert.deepEqual(await distances(s), { up: '', down: '', near: false }, 'the box cleared');

  // A band or a price that is not a number gives no distance
  await s.fire('luld-update', update('10.05', 9.5));
  assert.deepEqual(await distances(s), { up: '', down: '', near: false }, 'a band as text');
  await s.fire('luld-update', update(10.05, 9.5));
  await s.fire('trade-update', trade(0));
  assert.deepEqual(await distances(s), { up: '', down: '', near: false }, 'a price of 0');
});

test('the distances follow every trade and band; a delivery of prints counts its last', async (t) => {
  const s = await openPage(t);
  await s.fire('luld-update', update(10.5, 9.5));
  await s.deliver([['trade-update', trade(10.45)], ['trade-update', trade(10)]]);
  assert.deepEqual(await distances(s), { up: '+5.0%', down: '-5.0%', near: false });
  await s.deliver([['trade-update', trade(10)], ['trade-update', trade(10.45)]]);
  assert.deepEqual(await distances(s), { up: '+0.5%', down: '-9.1%', near: true });
  await s.fire('luld-update', update(11, 10));
  assert.deepEqual(await distances(s), { up: '+5.3%', down: '-4.3%', near: false });
  await s.fire('luld-update', update(11, 10.4));
  assert.deepEqual(await distances(s), { up: '+5.3%', down: '-0.5%', near: true });
});

test('the distances stand beside their bands and a near bar looks different', async (t) => {
  const s = await openPage(t);
  await s.fire('luld-update', update(10.5, 9.5));
  await s.fire('trade-update', trade(10));
  const look = () => s.page.evaluate(() => {
    const bar = document.getElementById('luld-bar');
    const style = (id) => getComputedStyle(document.getElementById(id));
    return {
      order: [...bar.children].map((child) => child.id || child.className),
      background: getComputedStyle(bar).backgroundColor,
      texts: ['luld-up', 'luld-up-dist', 'luld-down', 'luld-down-dist'].map((id) => [style(id).color, style(id).fontWeight]),
    };
  });
  const calm = await look();
  assert.deepEqual(calm.order, ['luld-label', 'luld-up', 'luld-up-dist', 'luld-sep', 'luld-label', 'luld-down', 'luld-down-dist']);
  assert.equal(calm.background, 'rgb(20, 20, 20)');
  await s.fire('trade-update', trade(10.4));
  const near = await look();
  assert.equal(near.background, 'rgb(184, 29, 29)');
  assert.deepEqual(near.texts, Array(4).fill(['rgb(255, 255, 255)', '700']));
});

// ---- A new stream or a Disconnect ----

// The band, its distances and the dot as shown
const luldShown = (s) => s.page.evaluate(() => {
  const text = (id) => document.getElementById(id).textContent;
  const bar = document.getElementById('luld-bar');
  return {
    shown: getComputedStyle(bar).display, up: text('luld-up'), down: text('luld-down'),
    distances: [text('luld-up-dist'), text('luld-down-dist')], near: bar.classList.contains('luld-near'),
    dot: document.getElementById('luld-dot').className,
  };
});

const NO_BAND = { shown: 'none', up: '--', down: '--', distances: ['', ''], near: false, dot: 'luld-dot disconnected' };

// [case, the status that ends the 10.00 stream, the band of the new one (none after a Disconnect)]
const END_CASES = [
  ['a switch to a 50.00 stock', connectionStatus(true, 'MSFT'), update(52.5, 47.5, ' msft ')],
  ['a Disconnect', connectionStatus(false, 'ABAT'), null],
];

test('a switch or a Disconnect takes the old band away until the new symbol\'s comes; late bands of the old symbol are ignored', async (t) => {
  for (const [name, status, newBand] of END_CASES) {
    await t.test(name, async (t) => {
      const s = await openPage(t, { state: statePayload({ symbol: 'ABAT', connected: true }) });
      await s.fire('luld-connection-status', { connected: true });
      await s.fire('luld-update', update(10.05, 9.5));
      await s.fire('trade-update', trade(10));
      assert.deepEqual(await luldShown(s), {
        shown: 'flex', up: '10.05', down: '9.50', distances: ['+0.5%', '-5.0%'], near: true, dot: 'luld-dot connected',
      });
      await s.fire('connection-status', status);
      assert.deepEqual(await luldShown(s), NO_BAND, 'at the status');
      for (const symbol of ['ABAT', ' abat ']) await s.fire('luld-update', update(10.05, 9.5, symbol));
      await s.fire('trade-update', trade(50));
      assert.deepEqual(await luldShown(s), NO_BAND, 'after late bands of the old symbol');
      if (newBand === null) return;
      await s.fire('luld-connection-status', { connected: true });
      await s.fire('luld-update', newBand);
      assert.deepEqual(await luldShown(s), {
        shown: 'flex', up: '52.50', down: '47.50', distances: ['+5.0%', '-5.0%'], near: false, dot: 'luld-dot connected',
      });
    });
  }
});
