// One stream's life in the real window, started both ways a trader starts
// one: from the command line (the way scripts/run starts it) and by typing
// the symbol. Whichever way it started, the window shows the stream as it
// is (feed health, the LULD box, dot and band), also after the page reloads;
// a switch to another symbol leaves exactly one L2 and one LULD connection
// open, both the new symbol's; flipping the LULD box quickly, between
// switches, leaves a LULD connection exactly when the box is ticked; and
// Disconnect leaves none.
//
// What is open is read from the kernel: the viewer's established TCP
// connections to the relay's port (/proc/net/tcp), which a leaked client
// cannot hide.
import assert from 'node:assert/strict';
import { after, before, describe } from 'node:test';
import { waitFor } from '../window/harness/processes.js';
import { Keys } from '../window/harness/webdriver.js';
import { establishedTo } from './harness/relay.js';
import { Suite } from './harness/suite.js';
import { WAIT_MS } from './harness/viewer.js';

const L2 = '/api/ws/l2';
const LULD = '/api/ws/luld';

// The stream's L2 connection, plus its LULD connection when LULD is on.
async function waitForConnections(relay, expected, what) {
  await waitFor(() => establishedTo(relay.port) === expected, WAIT_MS,
    `${expected} connections to the relay ${what} (there are ${establishedTo(relay.port)})`);
}

const liveWithBand = (symbol) => (v) => v.statusText === symbol && v.feedHealth.state === 'live'
  && v.checkboxes.luld && v.luld.dot === 'luld-dot connected' && v.luld.bar === 'flex';

for (const start of ['command line', 'symbol field']) {
  describe(`a stream started from the ${start}`, () => {
    const suite = new Suite(`streams-${start.replace(' ', '-')}`);
    let relay;
    let viewer;

    before(async () => {
      await suite.start();
      relay = await suite.relay({ args: ['--seed', '5', '--luld-interval', '200'] });
      const urls = ['--remote', relay.url(L2), '--luld-ws-url', relay.url(LULD)];
      viewer = await suite.launch({
        home: suite.home(),
        args: start === 'command line' ? ['AAA', ...urls, '--luld-enabled'] : [...urls, '--luld-enabled'],
      });
      if (start === 'symbol field') {
        await viewer.waitForView((v) => v.statusText === 'Disconnected', 'the page');
        await viewer.session.type('#symbol-input', `AAA${Keys.ENTER}`);
      }
    });

    after(() => suite.stopAll());

    suite.journey('the window shows the stream as it is: Live, the LULD box ticked, its dot green, a band', async () => {
      const view = await viewer.waitForView(liveWithBand('AAA'), 'AAA live with its LULD band');
      assert.deepEqual(view.feedHealth, { state: 'live', text: 'Live' });
      await waitForConnections(relay, 2, 'for AAA');
    });

    suite.journey('a page reload shows the same, learnt from the back end', async () => {
      // A mark the reloaded page no longer has tells the new page from the old.
      // The reload is queued (setTimeout 0), not timed: the command returns
      // before the page it runs in goes away.
      await viewer.session.execute('window.__beforeReload = true; setTimeout(() => location.reload(), 0)');
      await waitFor(() => viewer.session.execute(
        'return window.__beforeReload === undefined && document.readyState === "complete" && !!window.tessival')
        .catch(() => false), WAIT_MS, 'the page to load again');
      const view = await viewer.waitForView(liveWithBand('AAA'), 'AAA live with its band after the reload');
      assert.equal(view.symbol, 'AAA');
      assert.equal(establishedTo(relay.port), 2);
    });

    suite.journey('each switch by the symbol field ends the last stream: one L2 and one LULD connection, the new symbol\'s', async () => {
      for (const symbol of ['BBB', 'CCC', 'DDD']) {
        await viewer.session.clear('#symbol-input');
        await viewer.session.type('#symbol-input', `${symbol}${Keys.ENTER}`);
        await viewer.waitForView(liveWithBand(symbol), `${symbol} live with its band`);
        await waitForConnections(relay, 2, `after the switch to ${symbol}`);
      }
      await viewer.waitForLog(/INFO \S+: LULD WS connected, subscribed to DDD/);
    });

    suite.journey('the LULD box flipped quickly, between switches: a LULD connection exactly when it is ticked', async () => {
      await viewer.focusNothing();
      for (const [round, symbol] of [[1, null], [2, 'EEE'], [3, null], [4, 'FFF']].entries()) {
        if (symbol) {
          await viewer.session.clear('#symbol-input');
          await viewer.session.type('#symbol-input', `${symbol}${Keys.ENTER}`);
          await viewer.focusNothing();
        }
        for (let flip = 0; flip < 5; flip++) await viewer.session.click('#luld-checkbox');
        const ticked = (await viewer.view()).checkboxes.luld;
        assert.equal(ticked, round % 2 === 1, `after ${round + 1} rounds of five flips`);
        await waitFor(async () => (await viewer.invoke('get_feed_state')).luld_enabled === ticked, WAIT_MS,
          'the back end to hold the box\'s state');
        await waitForConnections(relay, ticked ? 2 : 1, `with the LULD box ${ticked ? 'ticked' : 'cleared'}`);
        const view = await viewer.view();
        if (!ticked) assert.deepEqual([view.luld.bar, view.luld.dot], ['none', 'luld-dot disconnected']);
      }
    });

    suite.journey('Disconnect: no connection left, the badge off, no band', async () => {
      await viewer.session.click('#connect-btn');
      const view = await viewer.waitForView((v) => v.statusText === 'Disconnected' && v.feedHealth.state === 'off',
        'the disconnect');
      assert.deepEqual([view.luld.bar, view.luld.dot], ['none', 'luld-dot disconnected']);
      await waitForConnections(relay, 0, 'after Disconnect');
    });
  });
}
