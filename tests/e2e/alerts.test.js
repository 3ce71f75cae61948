// Price alerts in the real window, told to the trader on the desktop. The
// program runs on a session bus of the journey's own; on it, the recording
// notification service stands in for the desktop's.
//
// The trader Alt+clicks 30.20 on AAA's ladder (the last print is 30.02), so
// a rule "AAA at or above 30.20" is added. The L2 relay then restarts with
// prints through 30.20, three times in a row: the first crossing is told at
// once (one notification, the alert line, the urgency hint while the window
// is not the active one), the two after it inside the rule's 10 s interval
// are told together when it ends, as one notification with their count.
// Nothing is told in between. A click on the notification ("default"
// action) brings the window up, which takes the urgency hint off.
//
// Without a notification service on the bus the alert line still tells each
// alert, and the log says once that there is no service.
//
// Both ways a stream starts run: the symbol on the command line, and typed
// in the symbol field. The expected texts come from the fixtures' prices:
// alerts-book.script, then alerts-crossing.script.
//
// Size pulled: two bids go and trade, one with its print 30 ms after the
// book's change, the other with its print 30 ms before it (alerts-pull.script);
// both are told "traded" on the desktop and on the alert line.
//
// Two windows of one user (one HOME), AAA and BBB: an Alt+click rule in each
// ends in the one alerts file and in both windows' rules, each dialog lists
// its symbol's, and a window started again finds both.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe } from 'node:test';
import { freePort, waitFor } from '../window/harness/processes.js';
import { Keys } from '../window/harness/webdriver.js';
import { SessionBus } from './harness/session-bus.js';
import { fixture, Suite } from './harness/suite.js';
import { WAIT_MS } from './harness/viewer.js';
import { focusElsewhere, urgencyHint } from './harness/x11.js';

const L2 = '/api/ws/l2';
const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';
const ALT = '\uE00A';
const NO_SERVICE_WARNING = /WARN tessival_gui: No desktop notification service: alerts show in the window only/g;
// The rule's interval, and some room for the reconnection before the crossings.
const BURST_WAIT_MS = WAIT_MS + 10000;

// 30.20 is the ask price on the ladder's third row (fifth column).
const ASK_30_20 = '#book-body tr:nth-child(3) td:nth-child(5)';
const FIRST_TEXT = 'AAA 30.20 \u2265 30.20';
const BURST_TEXT = 'AAA 30.21 \u2265 30.20';
const FIRST_BODY = /^price alert \u00b7 (\d\d):(\d\d):(\d\d)$/;
const BURST_BODY = /^price alert \u00b7 (\d\d):(\d\d):(\d\d) \u00b7 \u00d72$/;

// Runs in the page: from now on, every text the alert line shows, in order,
// also two shown in one turn (the back end's events can come together):
// each change's record holds the text before it, the line the last one's after.
const TRACE_ALERT_LINE = `
  const line = document.getElementById('alert-line');
  const trace = window.__alertLineTrace = [];
  const before = (change) => (change.type === 'characterData' ? change.oldValue
    : [...change.removedNodes].map((node) => node.textContent).join(''));
  new MutationObserver((changes) => {
    const shown = changes.slice(1).map(before).concat(line.textContent);
    for (const text of shown) if (text !== '') trace.push(text);
  }).observe(line, { childList: true, characterData: true, characterDataOldValue: true, subtree: true });`;

const alertLineTrace = (viewer) => viewer.session.execute('return window.__alertLineTrace');
const alertLine = (viewer) => viewer.session.execute("return document.getElementById('alert-line').textContent");

async function waitForAlertLine(viewer, text) {
  return waitFor(async () => (await alertLineTrace(viewer)).includes(text), WAIT_MS,
    `the alert line to show "${text}" (it showed ${JSON.stringify(await alertLineTrace(viewer))})`);
}

// A click with Alt held, on the middle of the element.
async function altClick(session, selector) {
  const origin = { [ELEMENT_KEY]: await session.element(selector) };
  await session.command('POST', '/actions', {
    actions: [
      {
        type: 'key', id: 'keyboard',
        actions: [{ type: 'keyDown', value: ALT }, { type: 'pause' }, { type: 'pause' }, { type: 'pause' },
          { type: 'keyUp', value: ALT }],
      },
      {
        type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
        actions: [{ type: 'pause' }, { type: 'pointerMove', origin, x: 0, y: 0 }, { type: 'pointerDown', button: 0 },
          { type: 'pointerUp', button: 0 }, { type: 'pause' }],
      },
    ],
  });
  await session.command('DELETE', '/actions');
}

// Seconds since midnight of a time a body gives.
const secondsOf = (match) => Number(match[1]) * 3600 + Number(match[2]) * 60 + Number(match[3]);

// The viewer on `bus`, streaming `symbol` (AAA) from the book relay on a
// port the crossing relay takes over later, started the `start` way, in
// `home` (a new one). The relay comes up once the page listens: what the
// back end sends before that never reaches it.
async function startViewer(suite, start, bus, { symbol = 'AAA', home = suite.home() } = {}) {
  const port = await freePort();
  const remote = ['--remote', `ws://127.0.0.1:${port}${L2}`];
  const viewer = await suite.launch({
    home,
    args: start === 'command line' ? [symbol, ...remote] : remote,
    env: { DBUS_SESSION_BUS_ADDRESS: bus.address },
  });
  const fromCommandLine = start === 'command line';
  await viewer.waitForView((v) => v.statusText === (fromCommandLine ? symbol : 'Disconnected'), 'the page');
  const relay = await suite.relay({ port, args: ['--script', fixture('alerts-book.script')] });
  if (!fromCommandLine) await viewer.session.type('#symbol-input', `${symbol}${Keys.ENTER}`);
  await viewer.waitForView((v) => v.statusText === symbol && v.ladder.length === 3 && v.tas.length === 1,
    `${symbol}'s book and its print at 30.02`);
  await viewer.session.execute(TRACE_ALERT_LINE);
  return { viewer, relay, port };
}

async function addRuleAt3020(viewer, symbol = 'AAA') {
  await altClick(viewer.session, ASK_30_20);
  await waitFor(async () => (await alertLine(viewer)) === `Alert added: ${symbol} \u2265 30.20`, WAIT_MS,
    `the alert line to confirm the rule (it reads ${JSON.stringify(await alertLine(viewer))})`);
}

// The book relay goes; a relay playing `script` takes its port, and the
// viewer reconnects to it.
async function replaceRelay(suite, stream, script) {
  await stream.relay.kill();
  stream.relay = await suite.relay({ port: stream.port, args: ['--script', fixture(script)] });
  await stream.relay.waitForUpgrade(L2, 1);
}

const tradeThrough3020 = (suite, stream) => replaceRelay(suite, stream, 'alerts-crossing.script');

for (const start of ['command line', 'symbol field']) {
  describe(`price alerts on the desktop, the stream started from the ${start}`, () => {
    const suite = new Suite(`alerts-${start.replace(' ', '-')}`);
    let bus;
    let service;
    let stream;
    let viewer;
    let first;

    before(async () => {
      await suite.start();
      bus = await SessionBus.start();
      service = await bus.notificationService();
      stream = await startViewer(suite, start, bus);
      viewer = stream.viewer;
    });

    after(async () => {
      await suite.stopAll();
      await bus?.stop();
    });

    suite.journey('Alt+click on 30.20 in the ladder adds a rule: AAA at or above 30.20, re-arming', async () => {
      assert.deepEqual(viewer.lastView.ladder.map((row) => row.cells), [
        ['100', 'NSDQ', '30.00', '│', '30.05', 'NSDQ', '100'],
        ['100', 'ARCA', '29.99', '│', '30.10', 'ARCA', '100'],
        ['100', 'EDGX', '29.98', '│', '30.20', 'EDGX', '100'],
      ]);
      await addRuleAt3020(viewer);
      const { rules } = await viewer.invoke('get_alert_rules');
      assert.equal(rules.length, 1);
      const { id, ...rule } = rules[0];
      assert.ok(id);
      assert.deepEqual(rule, {
        symbol: 'AAA', kind: 'price', enabled: true, one_shot: false, level: 30.2, direction: 'at_or_above',
      });
      // The trader's sound choice: the desktop plays it, or (no sound device
      // here) not, and nothing else changes.
      assert.equal((await viewer.invoke('set_alert_rules', { rules, sound: true })).sound, true);
    });

    suite.journey('a print through 30.20 is told once: one notification, the alert line, the urgency hint', async () => {
      // The window is not the active one when the alert comes.
      await focusElsewhere(suite.display.name);
      await tradeThrough3020(suite, stream);

      [first] = await service.waitForNotifications(1, WAIT_MS);
      const { id, body, ...notification } = first;
      assert.ok(id > 0);
      assert.deepEqual(notification, {
        app_name: 'Tessival', replaces_id: 0, app_icon: 'com.vellmarch.tessival',
        summary: FIRST_TEXT, actions: ['default', 'Show'], urgency: 1, desktop_entry: 'com.vellmarch.tessival',
        hints: { 'desktop-entry': "'com.vellmarch.tessival'", urgency: 'byte 0x01' }, expire_timeout: -1,
      });
      const time = body.match(FIRST_BODY);
      assert.ok(time, `the body "${body}" reads "price alert · HH:MM:SS"`);
      await waitForAlertLine(viewer, `${FIRST_TEXT} \u00b7 ${time.slice(1).join(':')}`);
      await waitFor(() => urgencyHint(suite.display.name), WAIT_MS, 'the window\'s urgency hint');
    });

    suite.journey('the crossings inside the next 10 s are told together when it ends, none on its own', async () => {
      const notifications = await service.waitForNotifications(2, BURST_WAIT_MS);
      // The next notification after the first is the two crossings' one:
      // neither was sent on its own.
      const { id, body, ...burst } = notifications[1];
      assert.ok(id > first.id);
      assert.equal(burst.summary, BURST_TEXT);
      const time = body.match(BURST_BODY);
      assert.ok(time, `the body "${body}" reads "price alert · HH:MM:SS · ×2"`);
      const apart = (secondsOf(time) - secondsOf(first.body.match(FIRST_BODY)) + 86400) % 86400;
      assert.ok(apart >= 10, `told ${apart} s after the first, inside its 10 s interval`);
      await waitForAlertLine(viewer, `${BURST_TEXT} \u00b7 ${time.slice(1).join(':')} \u00d72`);
      assert.deepEqual(await alertLineTrace(viewer), [
        'Alert added: AAA \u2265 30.20',
        `${FIRST_TEXT} \u00b7 ${first.body.match(FIRST_BODY).slice(1).join(':')}`,
        `${BURST_TEXT} \u00b7 ${time.slice(1).join(':')} \u00d72`,
      ]);
      assert.equal(viewer.log().match(NO_SERVICE_WARNING), null);
    });

    suite.journey('a click on the notification brings the window up, and its urgency hint goes', async () => {
      assert.equal(await urgencyHint(suite.display.name), true);
      service.click(first.id, 'tessival-e2e-click');
      await waitFor(async () => !(await urgencyHint(suite.display.name)), WAIT_MS,
        'the window to become the active one and drop its urgency hint');
      assert.ok(viewer.isRunning());
    });
  });

  describe(`price alerts without a notification service, the stream started from the ${start}`, () => {
    const suite = new Suite(`alerts-no-service-${start.replace(' ', '-')}`);
    let bus;
    let stream;
    let viewer;

    before(async () => {
      await suite.start();
      bus = await SessionBus.start();
      stream = await startViewer(suite, start, bus);
      viewer = stream.viewer;
    });

    after(async () => {
      await suite.stopAll();
      await bus?.stop();
    });

    suite.journey('the alert line still tells each alert, and the log says once that there is no service', async () => {
      await addRuleAt3020(viewer);
      await tradeThrough3020(suite, stream);
      await waitFor(async () => (await alertLineTrace(viewer)).some((text) => text.startsWith(`${FIRST_TEXT} \u00b7 `)),
        WAIT_MS, `the first alert on the alert line (it showed ${JSON.stringify(await alertLineTrace(viewer))})`);
      await viewer.waitForLog(NO_SERVICE_WARNING);
      await waitFor(async () => (await alertLineTrace(viewer)).some((text) => text.startsWith(`${BURST_TEXT} \u00b7 `)),
        BURST_WAIT_MS, `the two later crossings on the alert line (it showed ${JSON.stringify(await alertLineTrace(viewer))})`);
      assert.equal(viewer.log().match(NO_SERVICE_WARNING).length, 1);
      assert.ok(viewer.isRunning());
    });
  });
}

describe('size pulled alerts: traded, whichever of the print and the book\'s change comes first', () => {
  const suite = new Suite('alerts-size-pulled');
  let bus;
  let service;
  let stream;

  before(async () => {
    await suite.start();
    bus = await SessionBus.start();
    service = await bus.notificationService();
    stream = await startViewer(suite, 'command line', bus);
  });

  after(async () => {
    await suite.stopAll();
    await bus?.stop();
  });

  suite.journey('print after the bid goes, and print before it: both told "traded"', async () => {
    const { viewer } = stream;
    // One rule for each bid: the 2,000 at the second level, the 1,000 at the first.
    const sizePulled = (id, size, levels) => ({
      id, symbol: 'AAA', kind: 'size_pulled', enabled: true, one_shot: false, min_size: size,
      within_levels: levels, report: 'both',
    });
    await viewer.invoke('set_alert_rules', { rules: [sizePulled('second', 2000, 2), sizePulled('first', 1000, 1)] });
    await replaceRelay(suite, stream, 'alerts-pull.script');

    const texts = ['AAA bid 2,000 @ 29.99 ARCA traded', 'AAA bid 1,000 @ 30.00 NSDQ traded'];
    const notifications = await service.waitForNotifications(2, WAIT_MS);
    assert.deepEqual(notifications.map((n) => n.summary), texts);
    for (const [i, { body }] of notifications.entries()) {
      const time = body.match(/^size pulled alert \u00b7 (\d\d:\d\d:\d\d)$/);
      assert.ok(time, `the body "${body}" reads "size pulled alert · HH:MM:SS"`);
      await waitForAlertLine(viewer, `${texts[i]} \u00b7 ${time[1]}`);
    }
  });
});

describe('two windows of one user: a rule added in each is in the file and in both', () => {
  const suite = new Suite('alerts-two-windows');
  let bus;
  let home;
  const windows = {};

  before(async () => {
    await suite.start();
    bus = await SessionBus.start();
    home = suite.home();
    for (const symbol of ['AAA', 'BBB']) windows[symbol] = (await startViewer(suite, 'command line', bus, { symbol, home })).viewer;
  });

  after(async () => {
    await suite.stopAll();
    await bus?.stop();
  });

  const symbolsOf = (rules) => rules.map((rule) => rule.symbol).sort();
  const fileRules = () => JSON.parse(readFileSync(join(home, '.config', 'vellmarch', 'tessival-alerts.json'), 'utf8')).rules;
  // The rule ids the window's Alerts dialog lists.
  const listed = async (viewer) => {
    await viewer.session.click('#alerts-button');
    const ids = () => viewer.session.execute(
      "return [...document.querySelectorAll('#alerts-rules [data-rule-id]')].map((item) => item.dataset.ruleId)");
    return waitFor(async () => {
      const shown = await ids();
      return shown.length > 0 ? shown : null;
    }, WAIT_MS, 'the Alerts dialog to list a rule');
  };

  suite.journey('an Alt+click rule in each window: both in the file, in both windows, each dialog its own', async () => {
    await addRuleAt3020(windows.AAA, 'AAA');
    await addRuleAt3020(windows.BBB, 'BBB');
    assert.deepEqual(symbolsOf(fileRules()), ['AAA', 'BBB']);
    for (const viewer of Object.values(windows)) {
      await waitFor(async () => symbolsOf((await viewer.invoke('get_alert_rules')).rules).join() === 'AAA,BBB', WAIT_MS,
        'both rules in the window');
    }
    const ids = Object.fromEntries(fileRules().map((rule) => [rule.symbol, rule.id]));
    assert.deepEqual(await listed(windows.AAA), [ids.AAA]);
    assert.deepEqual(await listed(windows.BBB), [ids.BBB]);
  });

  suite.journey('a window started again finds both rules', async () => {
    await windows.AAA.close();
    windows.AAA = (await startViewer(suite, 'command line', bus, { symbol: 'AAA', home })).viewer;
    assert.deepEqual(symbolsOf((await windows.AAA.invoke('get_alert_rules')).rules), ['AAA', 'BBB']);
    assert.deepEqual(symbolsOf(fileRules()), ['AAA', 'BBB']);
  });
});
