// The LULD band: the bar shown by "luld-update", the dot and the hidden bar
// from "luld-connection-status", and the LULD check box.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from '../harness/browser.js';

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
