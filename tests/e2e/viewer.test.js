// One trading session in the real program, journey after journey: started on
// ABAT before its relay is up, it connects by itself and fills from a scripted
// book; the trader changes the depth, the statistics and LULD switches, moves
// to a second relay with an API key through the settings dialog, rides out a
// relay restart, disconnects, clears the key, connects again by typing the
// symbol and closes the window with Ctrl+W.
//
// The expected screens are worked out by hand from the fixtures' scripts.
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { dirname } from 'node:path';
import { after, before, describe } from 'node:test';
import { freePort, waitFor } from '../window/harness/processes.js';
import { Keys } from '../window/harness/webdriver.js';
import { fixture, readSettings, settingsPath, Suite } from './harness/suite.js';
import { windowTitles } from './harness/x11.js';

const L2 = '/api/ws/l2';
const LULD = '/api/ws/luld';
const SECOND_KEY = 'e2eSecondKey7';

const row = (level, ...cells) => ({ class: `price-color-${level % 6}`, cells });

// abat-ladder.script at depth 15: levels 4.20..4.06 against 4.22..4.36; the
// three exchanges at 4.20 take three rows, largest first.
const ABAT_LADDER_15 = [
  row(0, '300', 'NSDQ', '4.20', '│', '4.22', 'ARCA', '200'),
  row(0, '200', 'ARCA', '', '│', '', '', ''),
  row(0, '100', 'EDGX', '', '│', '', '', ''),
  row(1, '100', 'IEX', '4.19', '│', '4.23', 'NSDQ', '50'),
  row(2, '100', 'MEMX', '4.18', '│', '4.24', 'EDGX', '50'),
  row(3, '100', 'L1', '4.17', '│', '4.25', 'IEX', '50'),
  row(4, '100', 'BATS', '4.16', '│', '4.26', 'BATS', '50'),
  row(5, '100', 'NSDQ', '4.15', '│', '4.27', 'MEMX', '50'),
  row(6, '100', 'ARCA', '4.14', '│', '4.28', 'NSDQ', '50'),
  row(7, '100', 'EDGX', '4.13', '│', '4.29', 'EDGX', '50'),
  row(8, '100', 'IEX', '4.12', '│', '4.30', 'IEX', '50'),
  row(9, '100', 'MEMX', '4.11', '│', '4.31', 'BATS', '50'),
  row(10, '100', 'BATS', '4.10', '│', '4.32', 'MEMX', '50'),
  row(11, '100', 'NSDQ', '4.09', '│', '4.33', 'NSDQ', '50'),
  row(12, '100', 'ARCA', '4.08', '│', '4.34', 'EDGX', '50'),
  row(13, '100', 'EDGX', '4.07', '│', '4.35', 'IEX', '50'),
  row(14, '100', 'IEX', '4.06', '│', '4.36', 'BATS', '50'),
];
// The rest of the book: 4.05..4.01 against 4.37..4.39.
const ABAT_LADDER_DEEPER = [
  row(15, '100', 'MEMX', '4.05', '│', '4.37', 'MEMX', '50'),
  row(16, '100', 'BATS', '4.04', '│', '4.38', 'NSDQ', '50'),
  row(17, '100', 'NSDQ', '4.03', '│', '4.39', 'EDGX', '50'),
  row(18, '100', 'ARCA', '4.02', '│', '', '', ''),
  row(19, '100', 'EDGX', '4.01', '│', '', '', ''),
];

const bull = (text) => ({ text, class: 'stat-value stat-bull' });
const plain = (text) => ({ text, class: 'stat-value' });

// Five events at depth 15. Bid totals 1500, 1500, 1500, 1500, 2000 against
// 900 of asks: pressures 5/3 four times, then 20/9 (2.22); z of 20/9 among
// them: mean 16/9, deviation 2/9, z = 2; cumulative delta 4 * 600/2400 +
// 1100/2900 = 1.379; the best bid rose at each of the last four events.
// Volume 1,234,567 (1.2M); the VWAP of the later record with no volume, 4.2012.
const ABAT_STATS = {
  pressure: bull('2.22'), zscore: bull('+2.00'), delta: bull('+1.4'), ticks: bull('↑4 ↓0'),
  vol: plain('1.2M'), vwap: plain('4.20'),
};

// Newest first: 4.19 (first, flat), 4.20 (up), 4.20 (flat), 4.18 (down).
const ABAT_TRADES = [
  { class: 'tas-down', cells: ['09:30:03.750', '4.18', '1200', 'EDGX'] },
  { class: 'tas-flat', cells: ['09:30:02.500', '4.20', '75', ''] },
  { class: 'tas-up', cells: ['09:30:01.250', '4.20', '250', 'ARCA'] },
  { class: 'tas-flat', cells: ['09:30:00.125', '4.19', '100', 'NSDQ'] },
];

const SECOND_LADDER = [
  row(0, '400', 'NSDQ', '7.50', '│', '7.52', 'EDGX', '500'),
  row(1, '300', 'ARCA', '7.49', '│', '7.53', 'IEX', '100'),
];
const SECOND_LADDER_MOVED = [
  row(0, '600', 'NSDQ', '7.51', '│', '7.52', 'EDGX', '500'),
  row(1, '300', 'ARCA', '7.49', '│', '7.53', 'IEX', '100'),
];

// The last of the script's frames has reached the page: 34 + 1 + 1 + 1 + 3
// depth records, four trades.
const abatBookShown = (view) => view.footer.updates === 'Updates: 40' && view.tas.length === 4;

function assertAbatScreen(view) {
  assert.deepEqual(view.ladder, ABAT_LADDER_15);
  assert.deepEqual(view.tob, { bid: '4.20', spread: '0.0200', ask: '4.22' });
  assert.deepEqual(view.footer, { spread: 'Spread: $0.0200', updates: 'Updates: 40' });
  assert.deepEqual(view.stats, ABAT_STATS);
  assert.deepEqual(view.tas, ABAT_TRADES);
  assert.equal(view.company, 'Abatis Battery Holdings Inc | Industrial / Metal-Diversified');
}

function assertConnected(view, symbol) {
  assert.equal(view.symbol, symbol);
  assert.equal(view.statusDot, 'connected');
  assert.equal(view.statusText, symbol);
  assert.deepEqual(view.button, { text: 'Disconnect', class: 'connected', disabled: false });
}

const countMatches = (text, pattern) => text.split('\n').filter((line) => pattern.test(line)).length;

describe('a trading session in the viewer', () => {
  const suite = new Suite('viewer');
  let home;
  let viewer;
  let abatRelay;
  let abatPort;
  let secondRelay;
  let abatUpgradesBeforeSave;

  before(async () => {
    await suite.start();
    home = suite.home();
    // The relay for the start-up symbol comes up only once the page is there
    abatPort = await freePort();
    viewer = await suite.launch({
      home,
      args: ['ABAT', '--remote', `ws://127.0.0.1:${abatPort}${L2}`, '--luld-ws-url', `ws://127.0.0.1:${abatPort}${LULD}`],
    });
  });

  after(() => suite.stopAll());

  suite.journey('started with a symbol it connects by itself and fills from the relay', async () => {
    await viewer.waitForTitle('ABAT — vmL2');
    assertConnected(await viewer.waitForView((view) => view.statusText === 'ABAT', 'the auto-connect'), 'ABAT');
    await viewer.waitForLog(new RegExp(`WARN tessival::ws_client: L2 WS connect failed \\(ws://127\\.0\\.0\\.1:${abatPort}/api/ws/l2\\)`));

    abatRelay = await suite.relay({
      port: abatPort,
      args: ['--script', fixture('abat-ladder.script'), '--luld-script', fixture('abat-luld.script')],
    });
    const upgrade = await abatRelay.waitForUpgrade(L2, 1);
    assert.deepEqual([upgrade.target, upgrade.status], [L2, 101]);
    const view = await viewer.waitForView(abatBookShown, 'the scripted ABAT book');
    assertAbatScreen(view);
    assertConnected(view, 'ABAT');
    assert.match(viewer.log(), /INFO tessival::ws_client: L2 WS connected, subscribed to ABAT/);
  });

  suite.journey('"+", "-" and the slider change the levels shown; the back end cuts the book', async () => {
    await viewer.focusNothing();

    // "+": the page has only 15 levels to show until the back end sends 16
    await viewer.session.keys('+');
    let view = await viewer.waitForView((v) => v.depth.value === '16', 'depth 16');
    assert.equal(view.depth.slider, '16');
    view = await viewer.waitForView((v) => v.ladder.length === 18, 'the 16th level from the back end');
    assert.deepEqual(view.ladder, [...ABAT_LADDER_15, ABAT_LADDER_DEEPER[0]]);
    assert.equal(view.stats.pressure.text, '2.21');  // 2100 / 950

    // "-": the page cuts its ladder at once, the back end's totals follow
    await viewer.session.keys('-');
    view = await viewer.waitForView((v) => v.depth.value === '15', 'depth 15');
    assert.equal(view.depth.slider, '15');
    assert.deepEqual(view.ladder, ABAT_LADDER_15);
    await viewer.waitForView((v) => v.stats.pressure.text === '2.22', 'the pressure of 15 levels');

    // The slider's left end: 10 levels, pressure 1500 / 650. Its ends are
    // clicked a pixel inside its box, whatever width the tool bar gives it.
    const sliderEnd = Math.floor(await viewer.session.execute(
      'return document.getElementById("depth-slider").getBoundingClientRect().width / 2;')) - 1;
    await viewer.session.clickAt('#depth-slider', -sliderEnd);
    view = await viewer.waitForView((v) => v.depth.value === '10', 'the slider at 10');
    assert.deepEqual(view.depth, { slider: '10', value: '10' });
    assert.deepEqual(view.ladder, ABAT_LADDER_15.slice(0, 12));
    await viewer.waitForView((v) => v.stats.pressure.text === '2.31', 'the pressure of 10 levels');

    // Its right end: the whole book of 20 bid and 18 ask levels, 2500 / 1050
    await viewer.session.clickAt('#depth-slider', sliderEnd);
    view = await viewer.waitForView((v) => v.ladder.length === 22, 'the whole book');
    assert.deepEqual(view.depth, { slider: '50', value: '50' });
    assert.deepEqual(view.ladder, [...ABAT_LADDER_15, ...ABAT_LADDER_DEEPER]);
    assert.equal(view.stats.pressure.text, '2.38');

    // Back to 15 with 35 presses of "-"
    await viewer.focusNothing();
    await viewer.session.keys(...Array(35).fill('-'));
    view = await viewer.waitForView(
      (v) => v.depth.value === '15' && v.ladder.length === 17 && v.stats.pressure.text === '2.22', 'depth 15 again');
    assert.deepEqual(view.ladder, ABAT_LADDER_15);
    assert.equal((await viewer.invoke('get_state')).depth, 15);
  });

  suite.journey('Stats hides both statistics bars, AOT reaches the back end, LULD shows its band and hides it', async () => {
    await viewer.session.click('#stats-checkbox');
    let view = await viewer.waitForView((v) => v.statsBar === 'none', 'the statistics hidden');
    assert.equal(view.volumeBar, 'none');
    assert.equal((await viewer.invoke('get_state')).stats_visible, false);
    await viewer.session.click('#stats-checkbox');
    view = await viewer.waitForView((v) => v.statsBar === 'flex', 'the statistics shown');
    assert.equal(view.volumeBar, 'flex');
    assert.equal((await viewer.invoke('get_state')).stats_visible, true);

    await viewer.session.click('#aot-checkbox');
    await waitFor(async () => (await viewer.invoke('get_state')).always_on_top === true, 10000, 'always on top');
    await viewer.session.click('#aot-checkbox');
    await waitFor(async () => (await viewer.invoke('get_state')).always_on_top === false, 10000, 'not on top');

    await viewer.session.click('#luld-checkbox');
    view = await viewer.waitForView((v) => v.luld.bar === 'flex', 'the LULD band');
    assert.deepEqual(view.luld, { bar: 'flex', up: '4.62', down: '3.78', dot: 'luld-dot connected' });
    const upgrade = await abatRelay.waitForUpgrade(LULD, 1);
    assert.deepEqual([upgrade.target, upgrade.status], [LULD, 101]);
    await viewer.waitForLog(/INFO \S+: LULD WS connected, subscribed to ABAT/);

    await viewer.session.click('#luld-checkbox');
    view = await viewer.waitForView((v) => v.luld.dot === 'luld-dot disconnected', 'the LULD feed stopped');
    assert.deepEqual(view.luld, { bar: 'none', up: '--', down: '--', dot: 'luld-dot disconnected' });
    // The feed's connection ends at the relay
    await abatRelay.waitForLine(new RegExp(`^connection ${upgrade.id}: script ended`));
  });

  suite.journey('Ctrl+, shows the settings; Save writes the file and reconnects with the new key', async () => {
    secondRelay = await suite.relay({ args: ['--api-key', SECOND_KEY, '--script', fixture('second-relay.script')] });
    await viewer.focusNothing();
    await viewer.session.keys([Keys.CONTROL, ',']);
    let view = await viewer.waitForView((v) => v.settings.shown && v.settings.remote !== '', 'the settings dialog');
    assert.deepEqual(view.settings, {
      shown: true, remote: abatRelay.url(L2), luld: abatRelay.url(LULD), apiKey: '', focused: 'settings-apikey', remoteRefused: '', luldRefused: '',
    });
    // Escape closes it without saving anything
    await viewer.session.keys(Keys.ESCAPE);
    await viewer.waitForView((v) => !v.settings.shown, 'the dialog to close on Escape');
    assert.equal(existsSync(settingsPath(home)), false);

    await viewer.session.keys([Keys.CONTROL, ',']);
    await viewer.waitForView((v) => v.settings.shown, 'the settings dialog again');

    await viewer.session.clear('#settings-remote');
    await viewer.session.type('#settings-remote', secondRelay.url(L2));
    await viewer.session.type('#settings-apikey', SECOND_KEY);
    await viewer.session.click('#settings-save');
    await viewer.waitForView((v) => !v.settings.shown, 'the dialog to close');

    assert.deepEqual(readSettings(home), {
      text: `{\n  "remote": "${secondRelay.url(L2)}",\n  "api_key": "${SECOND_KEY}",\n  "luld_ws_url": "${abatRelay.url(LULD)}"\n}`,
      mode: 0o600,
    });
    assert.deepEqual(readdirSync(dirname(settingsPath(home))), ['tessival-gui.json']);
    // The second relay turns away upgrades without its key: this one had it
    const upgrade = await secondRelay.waitForUpgrade(L2, 1);
    assert.deepEqual([upgrade.target, upgrade.status], [`${L2}?api_key=***`, 101]);
    view = await viewer.waitForView((v) => v.footer.updates === 'Updates: 4', 'the second relay\'s book');
    assert.deepEqual(view.ladder, SECOND_LADDER);
    assert.deepEqual(view.tob, { bid: '7.50', spread: '0.0200', ask: '7.52' });
    assertConnected(view, 'ABAT');
    assert.deepEqual(await viewer.invoke('get_settings'),
      { remote: secondRelay.url(L2), api_key: SECOND_KEY, luld_ws_url: abatRelay.url(LULD) });
  });

  suite.journey('the relay drops and comes back: the screen stays, the viewer reconnects after 5 s', async () => {
    const disconnectLine = /INFO tessival::ws_client: L2 WS disconnected, reconnecting in 5s\.\.\./;
    const disconnectsBefore = countMatches(viewer.log(), disconnectLine);
    const droppedAt = Date.now();
    await secondRelay.kill();
    const restarted = await suite.relay({
      port: secondRelay.port,
      args: ['--api-key', SECOND_KEY, '--script', fixture('second-relay-back.script')],
    });
    await waitFor(() => countMatches(viewer.log(), disconnectLine) > disconnectsBefore, 15000, 'the viewer to see the drop');

    // Meanwhile the trader keeps the last book and the connected state
    let view = await viewer.view();
    assert.deepEqual(view.ladder, SECOND_LADDER);
    assert.equal(view.footer.updates, 'Updates: 4');
    assertConnected(view, 'ABAT');
    assert.equal(await viewer.title(), 'ABAT — vmL2');

    const upgrade = await restarted.waitForUpgrade(L2, 1);
    const secondsToReconnect = (Date.now() - droppedAt) / 1000;
    // Never before the 5-second pause; the rest depends on how busy the machine is.
    assert.ok(secondsToReconnect >= 4.5, `reconnected after ${secondsToReconnect} s`);
    assert.deepEqual([upgrade.target, upgrade.status], [`${L2}?api_key=***`, 101]);

    view = await viewer.waitForView((v) => v.footer.updates === 'Updates: 5', 'the book to move');
    assert.deepEqual(view.ladder, SECOND_LADDER_MOVED);
    assert.deepEqual(view.tob, { bid: '7.51', spread: '0.0100', ask: '7.52' });
    assertConnected(view, 'ABAT');
    assert.equal(viewer.log().includes(SECOND_KEY), false, 'the API key reached the log');
  });

  suite.journey('Disconnect: status Disconnected, title vmL2', async () => {
    await viewer.session.click('#connect-btn');
    const view = await viewer.waitForView((v) => v.statusText === 'Disconnected', 'the disconnect');
    assert.equal(view.statusDot, 'disconnected');
    assert.deepEqual(view.button, { text: 'Connect', class: '', disabled: false });
    await viewer.waitForTitle('vmL2');
    const state = await viewer.invoke('get_state');
    assert.deepEqual([state.connected, state.symbol], [false, 'ABAT']);
  });

  suite.journey('a blank API key is saved as null; saving while disconnected connects nothing', async () => {
    await viewer.session.click('#settings-btn');
    let view = await viewer.waitForView((v) => v.settings.shown && v.settings.apiKey !== '', 'the settings dialog');
    assert.deepEqual([view.settings.remote, view.settings.luld, view.settings.apiKey],
      [secondRelay.url(L2), abatRelay.url(LULD), SECOND_KEY]);
    abatUpgradesBeforeSave = abatRelay.upgradesTo(L2).length;

    await viewer.session.clear('#settings-remote');
    await viewer.session.type('#settings-remote', abatRelay.url(L2));
    await viewer.session.clear('#settings-apikey');
    await viewer.session.click('#settings-save');
    view = await viewer.waitForView((v) => !v.settings.shown, 'the dialog to close');

    assert.deepEqual(readSettings(home), {
      text: `{\n  "remote": "${abatRelay.url(L2)}",\n  "api_key": null,\n  "luld_ws_url": "${abatRelay.url(LULD)}"\n}`,
      mode: 0o600,
    });
    assert.deepEqual(await viewer.invoke('get_settings'),
      { remote: abatRelay.url(L2), api_key: '', luld_ws_url: abatRelay.url(LULD) });
    assert.equal(view.statusText, 'Disconnected');
  });

  suite.journey('typing " abat " and Enter connects to ABAT', async () => {
    await viewer.session.clear('#symbol-input');
    await viewer.session.type('#symbol-input', ` abat ${Keys.ENTER}`);
    let view = await viewer.waitForView((v) => v.statusText === 'ABAT', 'the connect');
    assertConnected(view, 'ABAT');
    await viewer.waitForTitle('ABAT — vmL2');

    // Without a key now, and the file's blank key added nothing to the URL
    const upgrade = await abatRelay.waitForUpgrade(L2, abatUpgradesBeforeSave + 1);
    assert.deepEqual([upgrade.target, upgrade.status], [L2, 101]);
    view = await viewer.waitForView(abatBookShown, 'the scripted ABAT book again');
    assertAbatScreen(view);
    // This connect was the only one since the save
    assert.equal(abatRelay.upgradesTo(L2).length, abatUpgradesBeforeSave + 1);
  });

  suite.journey('Ctrl+W closes the window and the program ends', async () => {
    assert.ok(viewer.isRunning());
    await viewer.focusNothing();
    // The window may be gone before WebDriver answers
    await viewer.session.keys([Keys.CONTROL, 'w']).catch(() => {});
    await waitFor(() => !viewer.isRunning(), 15000, 'the program to end');
    // The X server takes the window down once it sees the client gone
    await waitFor(async () => (await windowTitles(suite.display.name)).length === 0, 15000, 'the window to go');
  });
});
