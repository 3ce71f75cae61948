// How the real program starts: a command line it cannot parse is ignored as
// a whole, a settings file's values win over the command line, a broken
// settings file is ignored; a settings file that cannot be written is
// reported, a URL that can never work is refused under its field; a symbol
// with a control character is refused, from the command line and from the
// field; and feed texts full of markup and script reach the screen as plain
// text, running nothing.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe } from 'node:test';
import { freePort, waitFor } from '../window/harness/processes.js';
import { fixture, Suite } from './harness/suite.js';
import { WAIT_MS } from './harness/viewer.js';

const L2 = '/api/ws/l2';
const LULD = '/api/ws/luld';
const FILE_KEY = 'fileKey42';
const DEFAULT_SETTINGS = {
  remote: 'ws://127.0.0.1:30083/api/ws/l2', api_key: '', luld_ws_url: 'ws://127.0.0.1:30083/api/ws/luld',
};

// Runs in the page: what a feed text could have created or run.
const READ_INJECTION = `
  const cells = document.querySelectorAll('#book-body td, #tas-body td');
  return {
    marker: typeof window.__e2eInjected,
    markup: document.querySelectorAll('img, svg, iframe, b, i').length,
    scripts: document.scripts.length,
    elementsInCells: Array.from(cells).reduce((sum, cell) => sum + cell.childElementCount, 0),
    elementsInCompany: document.getElementById('company-info').childElementCount,
  };`;

describe('start-up rules and feed texts', () => {
  const suite = new Suite('startup');
  let unusedPort;
  const unused = (path) => `ws://127.0.0.1:${unusedPort}${path}`;

  before(async () => {
    await suite.start();
    unusedPort = await freePort();
  });

  after(() => suite.stopAll());

  describe('started with a command line it cannot parse, in a HOME it cannot write', () => {
    let viewer;

    before(async () => {
      // A file where the settings directory belongs
      const home = suite.home();
      writeFileSync(join(home, '.config'), 'not a directory');
      viewer = await suite.launch({ home, args: ['ABAT', '--depth', '30', '--bogus', '--remote', unused(L2), '--api-key', 'cliKey'] });
    });

    after(() => viewer.close());

    suite.journey('an unknown option discards the whole command line: depth 15, no symbol, default URLs', async () => {
      assert.deepEqual(await viewer.invoke('get_state'), {
        symbol: null, connected: false, depth: 15, ibkr_rows: 10, company_info: null,
        stats_visible: true, always_on_top: false,
      });
      assert.deepEqual(await viewer.invoke('get_settings'), DEFAULT_SETTINGS);
      const view = await viewer.view();
      assert.deepEqual(view.depth, { slider: '15', value: '15' });
      assert.deepEqual([view.symbol, view.statusText, view.statusDot], ['', 'Disconnected', 'disconnected']);
      assert.equal(await viewer.title(), 'vmL2');
      assert.doesNotMatch(viewer.log(), /L2 WS/);
    });

    suite.journey('a save that cannot write alerts the trader and keeps the dialog open with the input', async () => {
      await viewer.session.click('#settings-btn');
      await viewer.waitForView((v) => v.settings.shown, 'the settings dialog');
      await viewer.session.type('#settings-apikey', 'typedKey');
      await viewer.session.click('#settings-save');
      const alert = await waitFor(() => viewer.session.command('GET', '/alert/text').catch(() => null), WAIT_MS,
        'the alert');
      assert.equal(alert, 'Failed to save settings: Not a directory (os error 20)');
      await viewer.session.command('POST', '/alert/accept', {});
      const view = await viewer.view();
      assert.deepEqual([view.settings.shown, view.settings.apiKey], [true, 'typedKey']);
    });

    suite.journey('a URL that can never work is named under its field before any file is tried', async () => {
      // The dialog is still open with the input of the last journey
      const live = await viewer.invoke('get_settings');
      await viewer.session.clear('#settings-remote');
      await viewer.session.type('#settings-remote', 'ws://127.0.0.1:99999/api/ws/l2');
      await viewer.session.click('#settings-save');
      const view = await viewer.waitForView((v) => v.settings.remoteRefused !== '', 'the refusal under the L2 URL');
      assert.deepEqual(view.settings, {
        shown: true, remote: 'ws://127.0.0.1:99999/api/ws/l2', luld: DEFAULT_SETTINGS.luld_ws_url, apiKey: 'typedKey',
        focused: 'settings-remote', remoteRefused: 'L2 WebSocket URL: the URL\'s port must be a number from 1 to 65535',
        luldRefused: '',
      });
      // No alert: the unwritable file was never reached, and nothing changed
      await assert.rejects(viewer.session.command('GET', '/alert/text'));
      assert.deepEqual(await viewer.invoke('get_settings'), live);
    });
  });

  suite.journey('a broken settings file is ignored: the command line\'s values hold', async () => {
    // A number where a URL belongs spoils the whole file, its good key too
    const home = suite.home(`{"remote": 5, "api_key": "${FILE_KEY}", "luld_ws_url": "${unused('/file')}"}`);
    const viewer = await suite.launch({
      home, args: ['--depth', '30', '--remote', unused(L2), '--api-key', 'cliKey', '--luld-ws-url', unused(LULD)],
    });
    assert.deepEqual(await viewer.invoke('get_settings'),
      { remote: unused(L2), api_key: 'cliKey', luld_ws_url: unused(LULD) });
    // The page takes the start-up depth from the back end
    const view = await viewer.waitForView((v) => v.depth.value === '30', 'depth 30 on the page');
    assert.deepEqual(view.depth, { slider: '30', value: '30' });
    assert.equal((await viewer.invoke('get_state')).depth, 30);
    await viewer.close();
  });

  suite.journey('a symbol with a control character fails the auto-connect on one log line; the other options hold', async () => {
    const viewer = await suite.launch({
      home: suite.home(), args: ['AB\nZZ 2026-01-01T00:00:00Z ERROR fake line', '--depth', '30', '--remote', unused(L2)],
    });
    await viewer.waitForLog(/ERROR tessival_gui: Auto-connect failed: a symbol cannot contain control characters\n/);
    assert.doesNotMatch(viewer.log(), /fake line|L2 WS/);
    assert.deepEqual(await viewer.invoke('get_state'), {
      symbol: null, connected: false, depth: 30, ibkr_rows: 10, company_info: null,
      stats_visible: true, always_on_top: false,
    });
    assert.equal((await viewer.invoke('get_settings')).remote, unused(L2));
    await viewer.close();
  });

  suite.journey('a symbol with a control character pasted into the field is refused by Connect, nothing sent', async () => {
    const viewer = await suite.launch({ home: suite.home(), args: ['--remote', unused(L2)] });
    await viewer.waitForView((v) => v.statusText === 'Disconnected', 'the page');
    // A paste puts the text in the field as it is (only line breaks are
    // dropped by the field itself), so the escape character reaches connect.
    await viewer.session.execute(
      'const input = document.getElementById("symbol-input"); input.value = arguments[0]; input.dispatchEvent(new Event("input"))',
      ['AB\u001b[31mZZ 2026-01-01T00:00:00Z ERROR fake line']);
    await viewer.session.click('#connect-btn');
    const view = await viewer.waitForView((v) => v.statusText.startsWith('Error'), 'the refusal on the status');
    assert.equal(view.statusText, 'Error: a symbol cannot contain control characters');
    assert.equal(view.button.disabled, false);
    assert.equal((await viewer.invoke('get_state')).symbol, null);
    // No connection tried, and no escape character written raw into the log.
    // eslint-disable-next-line no-control-regex -- the escape character itself is what is looked for
    assert.doesNotMatch(viewer.log(), /\u001b|L2 WS/);
    await viewer.close();
  });

  describe('a settings file naming a relay that plays hostile feed texts', () => {
    let viewer;
    let relay;
    let relayPort;
    let scriptsAtStart;

    before(async () => {
      relayPort = await freePort();
      const relayUrl = (path) => `ws://127.0.0.1:${relayPort}${path}`;
      const home = suite.home(JSON.stringify({ remote: relayUrl(L2), api_key: FILE_KEY, luld_ws_url: relayUrl(LULD) }));
      viewer = await suite.launch({
        home,
        args: ['abat', '--remote', unused(L2), '--api-key', 'cliKey', '--luld-ws-url', unused(LULD), '--depth', '20'],
      });
    });

    suite.journey('the file\'s URLs and key win over the command line', async () => {
      await viewer.waitForTitle('ABAT — vmL2');
      assert.deepEqual(await viewer.invoke('get_settings'),
        { remote: `ws://127.0.0.1:${relayPort}${L2}`, api_key: FILE_KEY, luld_ws_url: `ws://127.0.0.1:${relayPort}${LULD}` });
      assert.deepEqual((await viewer.waitForView((v) => v.depth.value === '20', 'depth 20')).depth,
        { slider: '20', value: '20' });

      // Meanwhile the viewer retries, the key masked in what it logs
      await viewer.waitForLog(new RegExp(
        `WARN tessival::ws_client: L2 WS connect failed \\(ws://127\\.0\\.0\\.1:${relayPort}/api/ws/l2\\?api_key=\\*\\*\\*\\)`));

      // The relay comes up with the page there; it turns away any other key
      scriptsAtStart = (await viewer.session.execute(READ_INJECTION)).scripts;
      relay = await suite.relay({ port: relayPort, args: ['--api-key', FILE_KEY, '--script', fixture('hostile.script')] });
      const upgrade = await relay.waitForUpgrade(L2, 1);
      assert.deepEqual([upgrade.target, upgrade.status], [`${L2}?api_key=***`, 101]);
      await viewer.waitForLog(/INFO tessival::ws_client: L2 WS connected, subscribed to ABAT/);
      assert.equal(viewer.log().includes(FILE_KEY), false, 'the API key reached the log');
    });

    suite.journey('markup and script in feed texts show as text and run nothing', async () => {
      const view = await viewer.waitForView((v) => v.tas.length === 1 && v.ladder.length === 1 && v.company !== '',
        'the hostile book, trade and company line');
      assert.equal(view.company,
        '<img src=x onerror="window.__e2eInjected=\'company\'">Acme & Co | '
        + '<script>window.__e2eInjected=\'industry\'</script> / <b>bold</b> &amp; <i>it</i>');
      assert.deepEqual(view.ladder, [{
        class: 'price-color-0',
        cells: ['300', '<img src=x onerror="window.__e2eInjected=\'bid\'">', '4.10', '│', '4.20',
          '<svg onload="window.__e2eInjected=\'ask\'"></svg>', '100'],
      }]);
      assert.deepEqual(view.tas, [{
        class: 'tas-flat',
        cells: ['<script>window.__e2eInjected=\'time\'</script>09:30:00', '4.15', '10',
          '<iframe src="javascript:parent.__e2eInjected=\'exchange\'"></iframe>'],
      }]);
      assert.deepEqual(await viewer.session.execute(READ_INJECTION), {
        marker: 'undefined', markup: 0, scripts: scriptsAtStart, elementsInCells: 0, elementsInCompany: 0,
      });
    });
  });
});
