// Alerts in the page: the alert line under the tool bar (8 s per alert,
// moving nothing), the Alerts dialog (the symbol's rules in words, every
// change sent as the whole list of every symbol's rules, refusals shown
// with the typed rule kept, the problem line, the last alerts), Alt+click
// on a ladder price, and the keys (Ctrl+B, Esc, Tab).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { INIT_COMMANDS, pageSuite } from '../harness/browser.js';
import {
  alertPayload, alertRulesPayload, connectionStatus, depthPayload, level, priceRule, statePayload, tradePayload,
} from '../harness/payloads.js';

const openPage = pageSuite({ before, after });

// How long an alert stays on the line
const ALERT_SHOWN_MS = 8000;

const CONNECTED_ABAT = statePayload({ symbol: 'ABAT', connected: true });

// Rules of two symbols, interleaved
const HELD_RULES = [
  priceRule({ id: 'r1', level: 4.2, direction: 'at_or_above' }),
  { id: 'm1', symbol: 'MSFT', kind: 'feed', enabled: true, one_shot: false, silent_seconds: 30 },
  { id: 'r2', symbol: 'ABAT', kind: 'print', enabled: false, one_shot: true, min_size: null },
  { id: 'm2', symbol: 'MSFT', kind: 'luld', enabled: true, one_shot: false, within_percent: 1.5 },
];
const HELD_IDS = HELD_RULES.map((rule) => rule.id);

const dialogShown = (s) => s.page.evaluate(() => !document.getElementById('alerts-overlay').classList.contains('hidden'));
const focusedId = (s) => s.page.evaluate(() => document.activeElement.id);
const ruleControl = (id, control) => `#alerts-rules li[data-rule-id="${id}"] .alerts-rule-${control}`;

// The rules the dialog lists: [id, words, enabled]
const listedRules = (s) => s.page.$$eval('#alerts-rules li', (items) => items.map((item) =>
  [item.dataset.ruleId, item.querySelector('label').textContent, item.querySelector('input').checked]));

const setCalls = async (s) => (await s.calls('set_alert_rules')).map((call) => call.args);

async function openAlerts(s) {
  await s.page.click('#alerts-button');
  await s.flush();
}

// Answers the set_alert_rules held open as the back end does on success:
// the rules and sound it was sent.
async function acceptHeldChange(s) {
  const sent = (await setCalls(s)).at(-1);
  await s.settle('set_alert_rules', { result: alertRulesPayload({ rules: sent.rules, sound: sent.sound ?? false }) });
  await s.flush();
}

// Fills the form: [selector, value] in order, selects chosen, boxes ticked
async function fillForm(s, steps) {
  for (const [selector, value] of steps) {
    const tag = await s.page.locator(selector).evaluate((element) => element.tagName + ':' + element.type);
    if (tag.startsWith('SELECT')) await s.page.selectOption(selector, value);
    else if (tag === 'INPUT:checkbox') await s.page.setChecked(selector, value);
    else await s.page.fill(selector, value);
  }
}

const formValues = (s) => s.page.evaluate(() => Object.fromEntries(
  ['alerts-kind', 'alerts-level', 'alerts-direction', 'alerts-min-size', 'alerts-within-levels', 'alerts-report',
    'alerts-within-percent', 'alerts-silent-seconds', 'alerts-one-shot'].map((id) => {
    const element = document.getElementById(id);
    return [id, element.type === 'checkbox' ? element.checked : element.value];
  })));

test('an alert shows on the alert line for 8 s; a newer one takes the line and starts the 8 s again', async (t) => {
  const s = await openPage(t, { fakeClock: true });
  const line = () => s.text('#alert-line');
  assert.equal(await line(), '');
  await s.fire('alert', alertPayload());
  assert.equal(await line(), 'ABAT 4.21 \u2265 4.20 \u00b7 09:41:07');
  await s.page.clock.runFor(ALERT_SHOWN_MS - 1);
  assert.equal(await line(), 'ABAT 4.21 \u2265 4.20 \u00b7 09:41:07', 'still shown just before 8 s');
  await s.fire('alert', alertPayload({ rule_id: 'r2', text: 'ABAT 4.19 \u2264 4.20', time: '09:41:15', count: 3 }));
  assert.equal(await line(), 'ABAT 4.19 \u2264 4.20 \u00b7 09:41:15 \u00d73');
  await s.page.clock.runFor(ALERT_SHOWN_MS - 1);
  assert.equal(await line(), 'ABAT 4.19 \u2264 4.20 \u00b7 09:41:15 \u00d73', 'the newer alert has its own 8 s');
  await s.page.clock.runFor(1);
  assert.equal(await line(), '');
});

test('the alert line is its own row under the tool bar: nothing moves as an alert shows and goes', async (t) => {
  const s = await openPage(t, { fakeClock: true, state: CONNECTED_ABAT });
  await s.fire('depth-update', depthPayload({ bids: [level(12.5, [['NSDQ', 100]])], asks: [level(12.51, [['ARCA', 200]])] }));
  const boxes = () => s.page.evaluate(() => {
    const box = (element) => {
      const { top, left, width, height } = element.getBoundingClientRect();
      return [top, left, width, height];
    };
    return {
      ...Object.fromEntries(['toolbar', 'alert-line', 'company-info', 'stats-bar', 'book-fixed', 'book-container', 'tas-panel', 'footer']
        .map((id) => [id, box(document.getElementById(id))])),
      firstLadderRow: box(document.querySelector('#book-body tr')),
    };
  });
  const blank = await boxes();
  assert.equal(blank['alert-line'][0], blank.toolbar[0] + blank.toolbar[3], 'directly under the tool bar');
  assert.ok(blank['alert-line'][3] > 0, 'its height is kept while blank');
  for (const text of ['ABAT 4.21 \u2265 4.20', 'Long alert '.repeat(40)]) {
    await s.fire('alert', alertPayload({ text, count: 12 }));
    assert.notEqual(await s.text('#alert-line'), '');
    assert.deepEqual(await boxes(), blank, `with "${text.slice(0, 20)}" shown`);
  }
  await s.page.clock.runFor(ALERT_SHOWN_MS);
  assert.equal(await s.text('#alert-line'), '');
  assert.deepEqual(await boxes(), blank, 'after it emptied');
});

// [rule of ABAT, its words in the dialog]
const RULE_WORDS = [
  [priceRule({ id: 'p1', level: 4.2, direction: 'at_or_above' }), 'Price at or above 4.20'],
  [priceRule({ id: 'p2', level: 0.5123, direction: 'at_or_below', one_shot: true }), 'Price at or below 0.5123, once'],
  [{ id: 'q1', kind: 'print', min_size: null }, 'Large print'],
  [{ id: 'q2', kind: 'print', min_size: 5000 }, 'Print of 5000 or more'],
  [{ id: 's1', kind: 'resting_size', min_size: 2000, within_levels: 5 }, 'Resting size of 2000 or more within 5 levels'],
  [{ id: 'd1', kind: 'size_pulled', min_size: 1000, within_levels: 1, report: 'pulled' }, 'Size of 1000 or more pulled within 1 level'],
  [{ id: 'd2', kind: 'size_pulled', min_size: 1000, within_levels: 3, report: 'both' }, 'Size of 1000 or more pulled or traded within 3 levels'],
  [{ id: 'l1', kind: 'luld', within_percent: 1.5 }, 'Within 1.5% of a LULD band'],
  [{ id: 'f1', kind: 'feed', silent_seconds: null }, 'Feed reconnecting'],
  [{ id: 'f2', kind: 'feed', silent_seconds: 30, enabled: false }, 'Feed silent for 30 s'],
];

test('the dialog lists the rules of the symbol shown, each in words with its enable box, and follows a new stream', async (t) => {
  const abat = RULE_WORDS.map(([rule]) => ({ symbol: 'ABAT', enabled: true, one_shot: false, ...rule }));
  const rules = [HELD_RULES[1], ...abat, HELD_RULES[3]];
  const s = await openPage(t, { state: CONNECTED_ABAT, alertRules: alertRulesPayload({ rules }) });
  await openAlerts(s);
  assert.equal(await s.text('#alerts-symbol'), 'Rules for ABAT');
  assert.deepEqual(await listedRules(s), abat.map((rule, i) => [rule.id, RULE_WORDS[i][1], rule.enabled]));
  await s.fire('connection-status', connectionStatus(true, 'MSFT'));
  assert.equal(await s.text('#alerts-symbol'), 'Rules for MSFT');
  assert.deepEqual((await listedRules(s)).map(([id]) => id), ['m1', 'm2']);
});

test('with no symbol the dialog says so and adding is disabled', async (t) => {
  const s = await openPage(t, { alertRules: alertRulesPayload({ rules: HELD_RULES }) });
  await s.page.keyboard.press('Control+b');
  await s.flush();
  assert.match(await s.text('#alerts-symbol'), /^No symbol/);
  assert.deepEqual(await listedRules(s), []);
  assert.equal(await s.page.isDisabled('#alerts-save'), true);
  assert.equal(await s.page.isDisabled('#alerts-kind'), true);
  assert.equal(await focusedId(s), 'alerts-close');
});

// [change, what the trader does, the whole list it sends, sound sent]
const CHANGES = [
  ['untick a rule', (s) => s.page.uncheck(ruleControl('r1', 'enabled')),
    (rules) => rules.map((rule) => (rule.id === 'r1' ? { ...rule, enabled: false } : rule))],
  ['tick a rule', (s) => s.page.check(ruleControl('r2', 'enabled')),
    (rules) => rules.map((rule) => (rule.id === 'r2' ? { ...rule, enabled: true } : rule))],
  ['remove a rule', (s) => s.page.click(ruleControl('r1', 'remove')),
    (rules) => rules.filter((rule) => rule.id !== 'r1')],
  ['edit a rule', async (s) => {
    await s.page.click(ruleControl('r2', 'edit'));
    assert.equal((await formValues(s))['alerts-kind'], 'print', 'the form holds the rule');
    await fillForm(s, [['#alerts-min-size', '800'], ['#alerts-one-shot', false]]);
    await s.page.click('#alerts-save');
  }, (rules) => rules.map((rule) => (rule.id === 'r2' ? { ...rule, min_size: 800, one_shot: false } : rule))],
  ['change a price rule into a print rule', async (s) => {
    await s.page.click(ruleControl('r1', 'edit'));
    await fillForm(s, [['#alerts-kind', 'print'], ['#alerts-min-size', '100']]);
    await s.page.click('#alerts-save');
  }, (rules) => rules.map((rule) => (rule.id === 'r1'
    ? { id: 'r1', symbol: 'ABAT', kind: 'print', enabled: true, one_shot: false, min_size: 100 } : rule))],
  ['tick Sound', (s) => s.page.check('#alerts-sound'), (rules) => rules, true],
];

test('each change sends the whole list, other symbols\' rules unchanged, and the dialog shows the answer', async (t) => {
  for (const [name, act, expected, sound] of CHANGES) {
    await t.test(name, async (t) => {
      const s = await openPage(t, {
        state: CONNECTED_ABAT, alertRules: alertRulesPayload({ rules: HELD_RULES }), responses: { set_alert_rules: { hold: true } },
      });
      await openAlerts(s);
      await act(s);
      const want = expected(HELD_RULES);
      // With the list it changed, so the back end saves only the change.
      const base = HELD_RULES;
      assert.deepEqual(await setCalls(s), [sound === undefined ? { rules: want, base } : { rules: want, sound, base }]);
      await acceptHeldChange(s);
      const abat = want.filter((rule) => rule.symbol === 'ABAT');
      assert.deepEqual((await listedRules(s)).map(([id, , enabled]) => [id, enabled]), abat.map((rule) => [rule.id, rule.enabled]));
      assert.equal(await s.page.isChecked('#alerts-sound'), sound === true);
      assert.equal(await s.text('#alerts-form-title'), 'Add a rule', 'the form adds again');
    });
  }
});

// [case, form steps, one-shot, the members sent]
const ADD_CASES = [
  ['price below', [['#alerts-level', '4.5'], ['#alerts-direction', 'at_or_below']], false, { kind: 'price', level: 4.5, direction: 'at_or_below' }],
  ['price, at or above by default, once', [['#alerts-level', ' 12 ']], true, { kind: 'price', level: 12, direction: 'at_or_above' }],
  ['print with min size empty: the large-print size', [['#alerts-kind', 'print']], false, { kind: 'print', min_size: null }],
  ['print of a size; the price typed before is not sent', [['#alerts-level', '9'], ['#alerts-kind', 'print'], ['#alerts-min-size', '5000']], false,
    { kind: 'print', min_size: 5000 }],
  ['resting size, 5 levels by default', [['#alerts-kind', 'resting_size'], ['#alerts-min-size', '2000']], false,
    { kind: 'resting_size', min_size: 2000, within_levels: 5 }],
  ['size pulled, both by default', [['#alerts-kind', 'size_pulled'], ['#alerts-min-size', '1000']], false,
    { kind: 'size_pulled', min_size: 1000, within_levels: 5, report: 'both' }],
  ['size traded within 3 levels', [['#alerts-kind', 'size_pulled'], ['#alerts-min-size', '1000'], ['#alerts-within-levels', '3'], ['#alerts-report', 'traded']], false,
    { kind: 'size_pulled', min_size: 1000, within_levels: 3, report: 'traded' }],
  ['LULD, 1 % by default', [['#alerts-kind', 'luld']], false, { kind: 'luld', within_percent: 1 }],
  ['feed with silent seconds empty: when reconnecting', [['#alerts-kind', 'feed']], false, { kind: 'feed', silent_seconds: null }],
  ['feed silent for 30 s', [['#alerts-kind', 'feed'], ['#alerts-silent-seconds', '30']], true, { kind: 'feed', silent_seconds: 30 }],
  ['text that is no number goes as typed, for the back end to refuse', [['#alerts-kind', 'resting_size'], ['#alerts-min-size', 'lots']], false,
    { kind: 'resting_size', min_size: 'lots', within_levels: 5 }],
];

test('Add sends the whole list with the new rule of the symbol at its end, and the form starts afresh', async (t) => {
  const s = await openPage(t, {
    state: CONNECTED_ABAT, alertRules: alertRulesPayload({ rules: HELD_RULES }), responses: { set_alert_rules: { hold: true } },
  });
  await openAlerts(s);
  const fresh = await formValues(s);
  let before = HELD_RULES;
  for (const [name, steps, oneShot, members] of ADD_CASES) {
    await fillForm(s, [...steps, ['#alerts-one-shot', oneShot]]);
    await s.page.click('#alerts-save');
    const sent = (await setCalls(s)).at(-1).rules;
    assert.deepEqual(sent.slice(0, -1), before, `${name}: the rules before, unchanged`);
    const { id, ...added } = sent.at(-1);
    assert.deepEqual(added, { symbol: 'ABAT', enabled: true, one_shot: oneShot, ...members }, name);
    assert.ok(typeof id === 'string' && id !== '' && !before.some((rule) => rule.id === id), `${name}: a fresh id`);
    await acceptHeldChange(s);
    assert.deepEqual(await formValues(s), fresh, `${name}: the form starts afresh`);
    before = sent;
  }
  assert.equal((await listedRules(s)).length, 2 + ADD_CASES.length);
});

test('a refused save shows the back end\'s message beside the form and keeps what was typed', async (t) => {
  const refusal = 'rule 5: within_levels must be from 1 to 50';
  const s = await openPage(t, {
    state: CONNECTED_ABAT, alertRules: alertRulesPayload({ rules: HELD_RULES }), responses: { set_alert_rules: { error: refusal } },
  });
  await openAlerts(s);
  await fillForm(s, [['#alerts-kind', 'size_pulled'], ['#alerts-min-size', '1000'], ['#alerts-within-levels', '60'],
    ['#alerts-report', 'pulled'], ['#alerts-one-shot', true]]);
  const typed = await formValues(s);
  await s.page.click('#alerts-save');
  await s.flush();
  assert.equal(await s.text('#alerts-refused'), refusal);
  assert.deepEqual(await formValues(s), typed);
  assert.deepEqual((await listedRules(s)).map(([id]) => id), ['r1', 'r2'], 'the list is what the back end holds');
  // Corrected, it goes
  await s.respond('set_alert_rules', { result: null });
  await s.page.fill('#alerts-within-levels', '6');
  await s.page.press('#alerts-within-levels', 'Enter');
  await s.flush();
  assert.equal(await s.text('#alerts-refused'), '');
  assert.equal((await setCalls(s)).at(-1).rules.at(-1).within_levels, 6);
  assert.deepEqual((await listedRules(s)).map(([id]) => id).slice(0, 2), ['r1', 'r2']);
  assert.equal((await listedRules(s)).length, 3);
});

test('changes go one at a time, each built on the answer to the one before; a refused one puts the boxes back', async (t) => {
  const s = await openPage(t, {
    state: CONNECTED_ABAT, alertRules: alertRulesPayload({ rules: HELD_RULES }), responses: { set_alert_rules: { hold: true } },
  });
  await openAlerts(s);
  await s.page.uncheck(ruleControl('r1', 'enabled'));
  await s.page.check(ruleControl('r2', 'enabled'));
  assert.equal((await setCalls(s)).length, 1, 'the second waits for the first');
  await acceptHeldChange(s);
  const calls = await setCalls(s);
  assert.equal(calls.length, 2);
  assert.deepEqual(calls[1].rules.map((rule) => [rule.id, rule.enabled]), [['r1', false], ['m1', true], ['r2', true], ['m2', true]]);
  await s.settle('set_alert_rules', { error: 'alerts file not written: disk full' });
  await s.flush();
  assert.equal(await s.text('#alerts-refused'), 'alerts file not written: disk full');
  assert.deepEqual(await listedRules(s), [['r1', 'Price at or above 4.20', false], ['r2', 'Large print, once', false]]);
});

test('an alert-rules event redraws the dialog; an answer to get_alert_rules older than it or than a change is not shown', async (t) => {
  const s = await openPage(t, {
    state: CONNECTED_ABAT, alertRules: alertRulesPayload({ rules: HELD_RULES }), responses: { set_alert_rules: { result: null } },
  });
  const shown = async () => (await listedRules(s)).map(([id, , enabled]) => [id, enabled]);
  const allOff = alertRulesPayload({ rules: HELD_RULES.map((rule) => ({ ...rule, enabled: false })) });
  await openAlerts(s);
  await s.page.keyboard.press('Escape');
  await s.respond('get_alert_rules', { hold: true });
  // An event while the question is out
  await openAlerts(s);
  await s.fire('alert-rules', allOff);
  assert.deepEqual(await shown(), [['r1', false], ['r2', false]]);
  await s.settle('get_alert_rules', { result: alertRulesPayload({ rules: HELD_RULES }) });
  await s.flush();
  assert.deepEqual(await shown(), [['r1', false], ['r2', false]], 'after the older answer');
  // A change answered while the question is out
  await s.page.keyboard.press('Escape');
  await openAlerts(s);
  await s.page.check(ruleControl('r1', 'enabled'));
  await s.flush();
  await s.settle('get_alert_rules', { result: allOff });
  await s.flush();
  assert.deepEqual(await shown(), [['r1', true], ['r2', false]], 'after the older answer');
});

test('the problem line shows the back end\'s problem with the alerts file and is hidden without one', async (t) => {
  const problem = 'alerts file unreadable (line 3: expected a value); moved to tessival-alerts.json.bad-20240611-094107';
  const s = await openPage(t, { state: CONNECTED_ABAT, alertRules: alertRulesPayload({ problem }) });
  const shown = () => s.page.evaluate(() => {
    const line = document.getElementById('alerts-problem');
    return line.getClientRects().length > 0 ? line.textContent : null;
  });
  await openAlerts(s);
  assert.equal(await shown(), problem);
  await s.fire('alert-rules', alertRulesPayload({ problem: null }));
  assert.equal(await shown(), null);
  await s.fire('alert-rules', alertRulesPayload({ problem: 'other' }));
  assert.equal(await shown(), 'other');
});

test('the dialog lists the last 50 alerts, newest first, from the answer and later events, each once', async (t) => {
  const old = Array.from({ length: 48 }, (_, i) => alertPayload({ rule_id: 'o' + i, time: `09:${String(i).padStart(2, '0')}:00` }));
  const [a, b, c] = ['a', 'b', 'c'].map((id, i) => alertPayload({ rule_id: id, time: `10:00:0${i}`, count: i + 1 }));
  const s = await openPage(t, { state: CONNECTED_ABAT, responses: { get_alert_rules: { hold: true } } });
  const listed = () => s.page.$$eval('#alerts-history li', (items) => items.map((item) => item.textContent));
  const line = (alert) => `${alert.text} \u00b7 ${alert.time}${alert.count > 1 ? ' \u00d7' + alert.count : ''}`;
  await openAlerts(s);
  // An alert told while the question was out, which the answer does not hold
  await s.fire('alert', a);
  await s.settle('get_alert_rules', { result: alertRulesPayload({ alerts: old }) });
  await s.flush();
  assert.deepEqual(await listed(), [a, ...old.toReversed()].map(line));
  // Opened again: an answer that holds a and b, then b's own event late
  await s.page.keyboard.press('Escape');
  await openAlerts(s);
  await s.settle('get_alert_rules', { result: alertRulesPayload({ alerts: [...old, a, b] }) });
  await s.flush();
  await s.fire('alert', b);
  assert.deepEqual(await listed(), [b, a, ...old.toReversed()].map(line));
  await s.fire('alert', c);
  assert.deepEqual(await listed(), [c, b, a, ...old.slice(1).toReversed()].map(line), 'the oldest goes past 50');
});

const LADDER = depthPayload({
  bids: [level(12.5, [['NSDQ', 100]]), level(12.48, [['ARCA', 300], ['EDGX', 200]]), level(12.47, [['IEX', 50]])],
  asks: [level(12.51, [['BATS', 100]]), level(12.52, [['NSDQ', 70]]), level(12.55, [['MEMX', 90]])],
  best_bid: 12.5, best_ask: 12.51, spread: 0.01,
});

const priceCell = (s, side, text) => s.page.locator(`#book-body td.${side}-price`).filter({ hasText: new RegExp(`^${text.replace('.', '\\.')}$`) });

// [case, prints (the newest last), side and price clicked, direction, alert line]
const ALT_CLICKS = [
  ['an ask above the last print', [12.5], 'ask', 12.52, 'at_or_above', 'Alert added: ABAT \u2265 12.52'],
  ['a bid below the last print', [12.5], 'bid', 12.48, 'at_or_below', 'Alert added: ABAT \u2264 12.48'],
  ['the last print\'s price', [12.51], 'ask', 12.51, 'at_or_below', 'Alert added: ABAT \u2264 12.51'],
  ['an ask below the newest print', [12.4, 12.6], 'ask', 12.55, 'at_or_below', 'Alert added: ABAT \u2264 12.55'],
  ['a bid above the newest print, on a row under a level of two', [12.46], 'bid', 12.47, 'at_or_above', 'Alert added: ABAT \u2265 12.47'],
  ['no print: an ask above the middle', [], 'ask', 12.51, 'at_or_above', 'Alert added: ABAT \u2265 12.51'],
  ['no print: a bid below the middle, as the ladder writes it', [], 'bid', 12.5, 'at_or_below', 'Alert added: ABAT \u2264 12.50'],
];

test('Alt+click on a ladder price adds a re-arming price rule there at once and says so on the alert line', async (t) => {
  for (const [name, prints, side, price, direction, said] of ALT_CLICKS) {
    await t.test(name, async (t) => {
      const s = await openPage(t, { state: CONNECTED_ABAT, alertRules: alertRulesPayload({ rules: HELD_RULES }) });
      await s.fire('depth-update', LADDER);
      for (const print of prints) await s.fire('trade-update', tradePayload({ price: print }));
      await priceCell(s, side, price.toFixed(2)).click({ modifiers: ['Alt'] });
      await s.page.waitForFunction(() => document.getElementById('alert-line').textContent !== '');
      assert.deepEqual(await s.commandNames(), [...INIT_COMMANDS, 'get_alert_rules', 'set_alert_rules']);
      const [{ rules, base }] = await setCalls(s);
      assert.deepEqual(rules.slice(0, -1), HELD_RULES);
      assert.deepEqual(base, HELD_RULES);
      const { id, ...added } = rules.at(-1);
      assert.deepEqual(added, { symbol: 'ABAT', kind: 'price', enabled: true, one_shot: false, level: price, direction });
      assert.ok(typeof id === 'string' && id !== '' && !HELD_IDS.includes(id));
      assert.equal(await s.text('#alert-line'), said);
    });
  }
});

// [case, how the ladder is clicked]
const NOT_PRICE_CLICKS = [
  ['a plain click on a price', (s) => priceCell(s, 'ask', '12.52').click()],
  ['Alt+click on a size', (s) => s.page.locator('#book-body td.bid-size').first().click({ modifiers: ['Alt'] })],
  ['Alt+click on an exchange', (s) => s.page.locator('#book-body tr:first-child td:nth-child(2)').click({ modifiers: ['Alt'] })],
  ['Alt+click on the blank price of a level\'s second row', (s) => s.page.locator('#book-body tr:nth-child(3) td.bid-price').click({ modifiers: ['Alt'] })],
];

test('other clicks on the ladder add nothing; a refused rule puts the back end\'s error on the alert line', async (t) => {
  const s = await openPage(t, { state: CONNECTED_ABAT, responses: { set_alert_rules: { error: 'rule 1: level must be above 0' } } });
  await s.fire('depth-update', LADDER);
  for (const [name, click] of NOT_PRICE_CLICKS) {
    await click(s);
    await s.flush();
    assert.deepEqual(await s.commandNames(), INIT_COMMANDS, name);
  }
  assert.equal(await s.text('#alert-line'), '');
  await priceCell(s, 'ask', '12.52').click({ modifiers: ['Alt'] });
  await s.page.waitForFunction(() => document.getElementById('alert-line').textContent !== '');
  assert.equal(await s.text('#alert-line'), 'rule 1: level must be above 0');
  assert.equal(await s.className('#alert-line'), 'alert-refused');
});

test('Ctrl+B opens the dialog from anywhere, Esc closes it and the focus goes back', async (t) => {
  const s = await openPage(t, { state: CONNECTED_ABAT, alertRules: alertRulesPayload({ rules: HELD_RULES }) });
  for (const from of ['#symbol-input', '#depth-slider', '#alerts-button']) {
    await s.page.focus(from);
    await s.page.keyboard.press('Control+KeyB');
    await s.flush();
    assert.equal(await dialogShown(s), true, `Ctrl+B from ${from}`);
    assert.equal(await focusedId(s), 'alerts-kind');
    await s.page.keyboard.press('Escape');
    assert.equal(await dialogShown(s), false, `Esc after Ctrl+B from ${from}`);
    assert.equal(await s.page.evaluate((selector) => document.activeElement === document.querySelector(selector), from), true);
  }
  // The settings dialog and the Alerts dialog do not open over each other
  await s.page.keyboard.press('Control+Comma');
  await s.flush();
  await s.page.keyboard.press('Control+KeyB');
  assert.equal(await dialogShown(s), false);
  await s.page.keyboard.press('Escape');
  await s.page.keyboard.press('Control+KeyB');
  await s.flush();
  await s.page.keyboard.press('Control+Comma');
  assert.equal(await s.className('#settings-overlay'), 'modal-overlay hidden');
});

test('by keyboard alone: Tab goes round the dialog\'s controls, Enter adds, Space ticks, page keys wait', async (t) => {
  const s = await openPage(t, {
    state: CONNECTED_ABAT, alertRules: alertRulesPayload({ rules: HELD_RULES }), responses: { set_alert_rules: { result: null } },
  });
  await s.page.keyboard.press('Control+KeyB');
  await s.flush();
  const focusName = () => s.page.evaluate(() => {
    const focused = document.activeElement;
    const item = focused.closest('.alerts-rule');
    return item ? `${item.dataset.ruleId} ${focused.className}` : focused.id;
  });
  const order = [
    'alerts-kind', 'alerts-level', 'alerts-direction', 'alerts-one-shot', 'alerts-save', 'alerts-sound', 'alerts-close',
    'r1 alerts-rule-enabled', 'r1 alerts-rule-edit', 'r1 alerts-rule-remove',
    'r2 alerts-rule-enabled', 'r2 alerts-rule-edit', 'r2 alerts-rule-remove', 'alerts-kind',
  ];
  const forward = [await focusName()];
  for (let i = 1; i < order.length; i++) {
    await s.page.keyboard.press('Tab');
    forward.push(await focusName());
  }
  assert.deepEqual(forward, order);
  await s.page.focus(ruleControl('r1', 'enabled'));
  await s.page.keyboard.press('Shift+Tab');
  assert.equal(await focusName(), 'alerts-close', 'Shift+Tab goes round the other way');
  // Type a price (the depth key `+` types too), Enter adds
  await s.page.focus('#alerts-level');
  await s.page.keyboard.type('+4.5');
  await s.page.keyboard.press('Enter');
  await s.flush();
  assert.equal(await s.text('#depth-value'), '15');
  assert.deepEqual((await setCalls(s)).map(({ rules }) => rules.at(-1).level), [4.5]);
  // Space on a rule's box
  await s.page.focus(ruleControl('r1', 'enabled'));
  await s.page.keyboard.press('Space');
  await s.flush();
  assert.equal((await setCalls(s)).at(-1).rules[0].enabled, false);
  // Enter on Remove
  await s.page.focus(ruleControl('r2', 'remove'));
  await s.page.keyboard.press('Enter');
  await s.flush();
  assert.deepEqual((await setCalls(s)).at(-1).rules.map((rule) => rule.id).slice(0, 3), ['r1', 'm1', 'm2']);
  assert.equal(await focusName(), await s.page.evaluate(() => {
    const item = document.querySelector('#alerts-rules li:last-child');
    return `${item.dataset.ruleId} alerts-rule-remove`;
  }), 'the focus stays on Remove, of the rule now in its place');
});
