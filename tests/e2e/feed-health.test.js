// The feed-health badge beside the status text, through one session: blank
// while off; Connecting, then Reconnecting with the ladder dimmed while the
// relay is not up; Live once it streams; Silent with the book's age 12 s
// after the relay stalls (it keeps the connection open and sends and reads
// nothing, pongs included) and its ping went unanswered; Reconnecting once
// the link is declared dead 20 s after the stall; Live again on the next
// connection; blank again after Disconnect.
//
// The relay plays its live market, which changes the book many times a
// second, so the book's age shows only once the relay stalls. The journey
// runs twice: the stream started by typing the symbol, and started from the
// command line (the page then learns the badge's state from the back end
// when it loads, not from an event it was too late to hear). After the
// link dies, the viewer holds exactly one connection to the relay: the dead
// one is closed.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe } from 'node:test';
import { freePort, waitFor } from '../window/harness/processes.js';
import { Keys } from '../window/harness/webdriver.js';
import { establishedTo } from './harness/relay.js';
import { ARTIFACTS, Suite } from './harness/suite.js';
import { WAIT_MS } from './harness/viewer.js';

const L2 = '/api/ws/l2';
const LULD = '/api/ws/luld';
const API_KEY = 'cliKey';  // one of the keys scripts/check-secrets looks for in the kept logs
const STALL_MS = 5000;
const STALL_LINE = /^connection \d+: fault: stalling; sending and reading nothing more$/;

// Runs in the page: from now on, keeps every change of the badge as
// { at (the page's Date.now()), state, text, dimmed } in __feedHealthTrace,
// and every value its data-state was set to, in order, in __feedHealthStates.
const TRACE_FEED_HEALTH = `
  const badge = document.getElementById('feed-health');
  const trace = window.__feedHealthTrace = [];
  const states = window.__feedHealthStates = [];
  new MutationObserver((records) => {
    const sets = records.filter((record) => record.attributeName === 'data-state');
    sets.forEach((record, i) => states.push(i + 1 < sets.length ? sets[i + 1].oldValue : badge.dataset.state));
    trace.push({
      at: Date.now(), state: badge.dataset.state, text: badge.textContent,
      dimmed: document.body.classList.contains('feed-reconnecting'),
    });
  }).observe(badge, {
    attributes: true, attributeFilter: ['data-state'], attributeOldValue: true,
    childList: true, characterData: true, subtree: true,
  });`;

const NOT_DIMMED = { bodyClass: false, opacity: '1' };
const DIMMED = { bodyClass: true, opacity: '0.4' };

// The states the badge went through, each run of one state counted once.
const distinct = (states) => states.filter((state, i) => state !== states[i - 1]);

// The book's age the badge gives after `state`, or null when it gives none.
function bookAge(text, state) {
  const match = text.match(new RegExp(`^${literal(state)} · book (\\d+) s old$`));
  return match ? Number(match[1]) : null;
}

const literal = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

for (const start of ['symbol field', 'command line']) {
  describe(`the feed-health badge, the stream started from the ${start}`, () => {
    const suite = new Suite(`feed-health-${start.replace(' ', '-')}`);
    const fromCommandLine = start === 'command line';
    let viewer;
    let port;
    let relay;
    let stalledAt = null;
    let reconnectingAt;

    const trace = () => viewer.session.execute('return window.__feedHealthTrace');
    const states = async () => distinct(await viewer.session.execute('return window.__feedHealthStates'));
    const maskedUrl = () => `ws://127.0.0.1:${port}${L2}?api_key=***`;

    // Kept next to the failure artifacts, for a look at the badge by eye.
    async function screenshot(name) {
      const directory = join(ARTIFACTS, suite.name);
      mkdirSync(directory, { recursive: true });
      writeFileSync(join(directory, `${name}.png`), Buffer.from(await viewer.session.screenshot(), 'base64'));
    }

    before(async () => {
      await suite.start();
      port = await freePort();
      viewer = await suite.launch({
        home: suite.home(),
        args: [...(fromCommandLine ? ['ABAT'] : []), '--remote', `ws://127.0.0.1:${port}${L2}`,
          '--luld-ws-url', `ws://127.0.0.1:${port}${LULD}`, '--api-key', API_KEY],
      });
    });

    after(() => suite.stopAll());

    if (!fromCommandLine) suite.journey('not connected, the badge is off and blank', async () => {
      const view = await viewer.view();
      assert.equal(view.statusText, 'Disconnected');
      assert.deepEqual(view.feedHealth, { state: 'off', text: '' });
      assert.deepEqual(view.ladderDimmed, NOT_DIMMED);
    });

    suite.journey('connecting while the relay is not up: Connecting, then Reconnecting over a dimmed ladder', async () => {
      await viewer.session.execute(TRACE_FEED_HEALTH);
      if (!fromCommandLine) await viewer.session.type('#symbol-input', `ABAT${Keys.ENTER}`);
      const view = await viewer.waitForView((v) => v.feedHealth.state === 'reconnecting', 'the badge to read reconnecting');
      assert.equal(view.statusText, 'ABAT');
      assert.deepEqual(view.feedHealth, { state: 'reconnecting', text: 'Reconnecting' });
      assert.deepEqual(view.ladderDimmed, DIMMED);
      // Started from the command line, the stream was connecting before the page listened.
      if (!fromCommandLine) assert.deepEqual((await states()).slice(0, 2), ['connecting', 'reconnecting']);
      // A refusal within the same display frame reaches the page in the same
      // delivery, so Connecting may never be drawn; when it is, it is undimmed.
      for (const entry of (await trace()).filter((e) => e.state === 'connecting')) {
        assert.deepEqual([entry.text, entry.dimmed], ['Connecting', false]);
      }
      await viewer.waitForLog(new RegExp(`WARN tessival::ws_client: L2 WS connect failed \\(${literal(maskedUrl())}\\)`));
    });

    suite.journey('the relay comes up: Live, the ladder not dimmed', async () => {
      relay = await suite.relay({ port, args: ['--api-key', API_KEY, '--seed', '7', '--stall-after', String(STALL_MS)] });
      const noteStall = () => {
        if (stalledAt === null && relay.output.split('\n').some((line) => STALL_LINE.test(line))) stalledAt = Date.now();
      };
      relay.child.stdout.on('data', noteStall);
      relay.child.stderr.on('data', noteStall);
      const upgrade = await relay.waitForUpgrade(L2, 1);
      assert.deepEqual([upgrade.target, upgrade.status], [`${L2}?api_key=***`, 101]);
      const view = await viewer.waitForView((v) => v.feedHealth.state === 'live' && v.ladder.length > 0,
        'the badge to read live over a book');
      assert.deepEqual(view.feedHealth, { state: 'live', text: 'Live' });
      assert.deepEqual(view.ladderDimmed, NOT_DIMMED);
      assert.equal(view.statusText, 'ABAT');
    });

    suite.journey('the relay stalls: Silent with the book\'s age once its ping goes unanswered, Reconnecting once the link is dead at 20 s', async () => {
      await waitFor(() => stalledAt, 15000, 'the relay to stall');

      // The book's age counts from the arrival of its last change, which came
      // no later than the last byte before the silence: it is never below it.
      let view = await viewer.waitForView((v) => bookAge(v.feedHealth.text, 'Silent') >= 10,
        'the badge to read silent with the book 10 s old', 20000);
      assert.deepEqual(view.ladderDimmed, NOT_DIMMED);
      assert.ok(view.ladder.length > 0);
      await screenshot('silent');
      let entries = await trace();
      const silent = entries.find((entry) => entry.state === 'silent');
      assert.ok(bookAge(silent.text, 'Silent') >= 10, `the badge first read "${silent.text}"`);
      const silentAt = silent.at;
      // Before it went silent (its ping unanswered for 2 s after 10 s of quiet,
      // 12 s in all) the live badge gave the book's age from 5 s on
      const liveAges = entries.filter((entry) => entry.at < silentAt && entry.state === 'live')
        .map((entry) => bookAge(entry.text, 'Live')).filter((age) => age !== null);
      assert.ok(liveAges.length > 0 && liveAges.every((age) => age >= 5 && age <= 12), `live ages ${liveAges}`);

      view = await viewer.waitForView((v) => bookAge(v.feedHealth.text, 'Reconnecting') >= 20,
        'the badge to read reconnecting with the book 20 s old', 20000);
      assert.equal(view.feedHealth.state, 'reconnecting');
      assert.deepEqual(view.ladderDimmed, DIMMED);
      assert.ok(view.ladder.length > 0, 'the stale book stays on screen');
      await screenshot('reconnecting');
      entries = await trace();
      const reconnecting = entries.find((entry) => entry.at > silentAt && entry.state === 'reconnecting');
      assert.ok(bookAge(reconnecting.text, 'Reconnecting') >= 20, `the badge first read "${reconnecting.text}"`);
      assert.ok(reconnecting.dimmed);
      reconnectingAt = reconnecting.at;

      const toSilent = (silentAt - stalledAt) / 1000;
      const toDead = (reconnectingAt - stalledAt) / 1000;
      console.log(`stall -> silent ${toSilent.toFixed(2)} s ("${silent.text}"), `
        + `stall -> reconnecting ${toDead.toFixed(2)} s ("${reconnecting.text}")`);
      // Never early; the upper limits only catch a watch that does not work,
      // whatever else the machine is doing.
      assert.ok(toSilent >= 11.5 && toSilent < toDead, `silent ${toSilent} s after the stall`);
      assert.ok(toDead >= 19.5 && toDead < 40, `reconnecting ${toDead} s after the stall`);

      await viewer.waitForLog(new RegExp(
        `WARN tessival::ws_client: L2 WS link dead: nothing received for 20s \\(${literal(maskedUrl())}\\), dropping it\\n`
        + '[^]*INFO tessival::ws_client: L2 WS disconnected, reconnecting in 5s\\.\\.\\.'));
      assert.equal(viewer.log().includes(API_KEY), false, 'the API key reached the log');
    });

    suite.journey('after the 5 s pause the next connection is Live again, the ladder no longer dimmed', async () => {
      const upgrade = await relay.waitForUpgrade(L2, 2);
      assert.deepEqual([upgrade.target, upgrade.status], [`${L2}?api_key=***`, 101]);
      // The link reads live once subscribed; the book's age clears when the new
      // connection's first change reaches the window, which may come a moment later.
      const view = await viewer.waitForView((v) => v.feedHealth.state === 'live' && v.feedHealth.text === 'Live',
        'the badge to read live again with a fresh book');
      assert.deepEqual(view.feedHealth, { state: 'live', text: 'Live' });
      assert.deepEqual(view.ladderDimmed, NOT_DIMMED);
      const liveAgainAt = (await trace()).find((entry) => entry.at > reconnectingAt && entry.state === 'live').at;
      assert.ok(liveAgainAt - reconnectingAt >= 4500, `live again ${liveAgainAt - reconnectingAt} ms after the drop`);
      // The dead link was closed when it was dropped: one connection is left.
      await waitFor(() => establishedTo(port) === 1, WAIT_MS,
        `one connection from the viewer to the relay (there are ${establishedTo(port)})`);
    });

    suite.journey('Disconnect: the badge is off and blank', async () => {
      await viewer.session.click('#connect-btn');
      const view = await viewer.waitForView((v) => v.statusText === 'Disconnected' && v.feedHealth.state === 'off',
        'the disconnect');
      assert.deepEqual(view.feedHealth, { state: 'off', text: '' });
      assert.deepEqual(view.ladderDimmed, NOT_DIMMED);
    });
  });
}
