// The feed-health badge beside the connection status: its state and text,
// the book's age, the ladder dimmed while the feed reconnects, payloads it
// ignores, and a fixed size that keeps the tool bar still.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, WINDOW_SIZE } from '../harness/browser.js';
import { feedHealth } from '../harness/payloads.js';

const openPage = pageSuite({ before, after });

const badge = (s) => s.page.evaluate(() => {
  const element = document.getElementById('feed-health');
  const style = getComputedStyle(element);
  return {
    state: element.dataset.state,
    text: element.textContent,
    dimmed: document.body.classList.contains('feed-reconnecting'),
    opacity: ['book-fixed', 'book-container'].map((id) => Number(getComputedStyle(document.getElementById(id)).opacity)),
    look: [style.color, style.backgroundColor, style.borderLeftColor].join(' '),
  };
});

// [state, book_age_s, text]; reconnecting is followed by other states to
// show the ladder comes back
const STATES = [
  ['connecting', null, 'Connecting'],
  ['connecting', 5, 'Connecting \u00b7 book 5 s old'],
  ['reconnecting', null, 'Reconnecting'],
  ['live', null, 'Live'],
  ['live', 0, 'Live \u00b7 book 0 s old'],
  ['reconnecting', 300, 'Reconnecting \u00b7 book 300 s old'],
  ['silent', null, 'Silent'],
  ['silent', 12, 'Silent \u00b7 book 12 s old'],
  ['reconnecting', 7, 'Reconnecting \u00b7 book 7 s old'],
  ['off', 12, ''],
  ['live', 7, 'Live \u00b7 book 7 s old'],
  ['off', null, ''],
];

test('each state sets the badge text, its age and its look; the ladder is dimmed only while reconnecting', async (t) => {
  const s = await openPage(t);
  const { look: offLook, ...initial } = await badge(s);
  assert.deepEqual(initial, { state: 'off', text: '', dimmed: false, opacity: [1, 1] });
  const looks = new Map([['off', offLook]]);
  for (const [state, age, text] of STATES) {
    assert.equal(await s.fire('feed-health', feedHealth(state, age)), 1);
    const shown = await badge(s);
    const reconnecting = state === 'reconnecting';
    assert.deepEqual(
      { state: shown.state, text: shown.text, dimmed: shown.dimmed, faded: shown.opacity.map((o) => o < 1) },
      { state, text, dimmed: reconnecting, faded: [reconnecting, reconnecting] },
      `${state} ${age}`);
    assert.equal(looks.get(state) ?? shown.look, shown.look, `${state} keeps one look`);
    looks.set(state, shown.look);
  }
  assert.equal(new Set(looks.values()).size, 5, 'every state looks different');
});

test('an unknown state leaves the badge as it was; an age that is not a whole number of seconds is not shown', async (t) => {
  const s = await openPage(t);
  await s.fire('feed-health', feedHealth('reconnecting', 9));
  const before = await badge(s);
  const unknown = [
    feedHealth('LIVE'), feedHealth(''), feedHealth('toString', 3), feedHealth('__proto__'), feedHealth(42),
    feedHealth(['live']), feedHealth(null, 5), { book_age_s: 5 }, {}, null, 'live',
  ];
  for (const payload of unknown) {
    await s.fire('feed-health', payload);
    assert.deepEqual(await badge(s), before, JSON.stringify(payload));
  }
  for (const age of [1.5, -3, '12', true, [12], { s: 12 }, 2 ** 53, 1e300]) {
    await s.fire('feed-health', feedHealth('silent', age));
    assert.equal(await s.text('#feed-health'), 'Silent', JSON.stringify(age));
  }
});

// The tool bar at the window's size and squeezed below it
for (const viewport of [WINDOW_SIZE, { width: 600, height: WINDOW_SIZE.height }]) {
  test(`no state or age moves the other tool bar elements or the page below; the badge keeps its box and shows its text whole (${viewport.width} px)`, async (t) => {
    const s = await openPage(t, { viewport });
    const layout = () => s.page.evaluate(() => {
      const rect = (element) => {
        const r = element.getBoundingClientRect();
        return [r.left, r.top, r.width, r.height].join(',');
      };
      const element = document.getElementById('feed-health');
      return {
        others: [...document.getElementById('toolbar').children, document.getElementById('company-info')]
          .filter((e) => e !== element).map((e) => `${e.id || e.className} ${rect(e)}`),
        badge: rect(element),
        badgeOverflow: [element.scrollWidth - element.clientWidth, element.scrollHeight - element.clientHeight],
        // the state and the age each stay on one line
        splitParts: [...element.querySelectorAll('.feed-health-state, .feed-health-age')].filter((e) => e.getClientRects().length > 1).length,
      };
    });
    const start = await layout();
    assert.deepEqual([start.badgeOverflow, start.splitParts], [[0, 0], 0]);
    for (const [state, age] of [['reconnecting', 99999], ['connecting', 99999], ['silent', 99999], ['live', 5], ['reconnecting', null], ['off', null]]) {
      await s.fire('feed-health', feedHealth(state, age));
      assert.deepEqual(await layout(), start, `${state} ${age}`);
    }
  });
}

test('at the window size the badge takes no room from the status text and the page still fits', async (t) => {
  const s = await openPage(t);
  await s.fire('feed-health', feedHealth('reconnecting', 99999));
  const facts = await s.page.evaluate(() => {
    const statusText = document.getElementById('status-text');
    return { status: statusText.textContent, clipped: statusText.scrollWidth > statusText.clientWidth, width: document.documentElement.scrollWidth };
  });
  assert.deepEqual(facts, { status: 'Disconnected', clipped: false, width: WINDOW_SIZE.width });
});
