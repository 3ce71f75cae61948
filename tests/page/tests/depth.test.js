// The depth: keys "+", "=" and "-", the slider, the clamp to 10..50, the
// immediate redraw from the last ladder and the one set_depth sent 300 ms
// after the last change. Time is the browser's fake clock, moved by the test.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from '../harness/browser.js';
import { depthPayload, statePayload, syntheticBook } from '../harness/payloads.js';

const openPage = pageSuite({ before, after });

const depthShown = (s) => s.page.evaluate(() => [document.getElementById('depth-slider').value, document.getElementById('depth-value').textContent]);
const ladderLevels = (s) => s.page.evaluate(() => document.querySelectorAll('#book-body td.bid-price:not(:empty)').length);
const now = (s) => s.page.evaluate(() => performance.now());

async function pressOnPage(s, key) {
  await s.page.locator('#book-container').click();
  await s.page.keyboard.press(key);
}

// [keys pressed, expected depth]
const KEY_CASES = [
  [['+'], 16],
  [['='], 16],
  [['-'], 14],
  [['+', '+', '='], 18],
  [['-', '+', '-'], 14],
];

test('depth keys step the depth and one set_depth follows 300 ms after the last', async (t) => {
  for (const [keys, depth] of KEY_CASES) {
    await t.test(keys.join(' '), async (t) => {
      const s = await openPage(t, { fakeClock: true });
      await s.page.locator('#book-container').click();
      for (const key of keys) {
        await s.page.keyboard.press(key);
        await s.page.clock.runFor(100);
      }
      const lastChange = (await now(s)) - 100;
      assert.deepEqual(await depthShown(s), [String(depth), String(depth)]);
      await s.page.clock.runFor(199);
      assert.deepEqual(await s.calls('set_depth'), [], 'nothing before 300 ms');
      await s.page.clock.runFor(1);
      const calls = await s.calls('set_depth');
      assert.deepEqual(calls.map((c) => c.args), [{ depth }]);
      assert.equal(calls[0].time - lastChange, 300);
      await s.page.clock.runFor(2000);
      assert.equal((await s.calls('set_depth')).length, 1, 'exactly one');
    });
  }
});

// [starting depth, key]: at a bound the key does nothing
const BOUND_CASES = [
  [50, '+'],
  [50, '='],
  [10, '-'],
];

test('depth keys at the bounds change nothing and send nothing', async (t) => {
  for (const [depth, key] of BOUND_CASES) {
    await t.test(`${key} at ${depth}`, async (t) => {
      const s = await openPage(t, { fakeClock: true, state: statePayload({ depth }) });
      const book = syntheticBook(3);
      await s.fire('depth-update', depthPayload(book));
      // Watch the ladder: at the bound nothing on it may change
      await s.page.evaluate(() => {
        window.__ladderMutations = 0;
        new MutationObserver((list) => { window.__ladderMutations += list.length; })
          .observe(document.getElementById('book-body'), { childList: true, subtree: true, characterData: true, attributes: true });
      });
      await pressOnPage(s, key);
      await s.page.clock.runFor(1000);
      assert.deepEqual(await depthShown(s), [String(depth), String(depth)]);
      assert.deepEqual(await s.calls('set_depth'), []);
      assert.equal(await s.page.evaluate(() => window.__ladderMutations), 0, 'ladder unchanged');
    });
  }
});

test('depth keys typed in the symbol field go into the field', async (t) => {
  const s = await openPage(t, { fakeClock: true });
  await s.page.locator('#symbol-input').click();
  await s.page.keyboard.type('a-b+c=');
  await s.page.clock.runFor(1000);
  assert.equal(await s.page.inputValue('#symbol-input'), 'a-b+c=');
  assert.deepEqual(await depthShown(s), ['15', '15']);
  assert.deepEqual(await s.calls('set_depth'), []);
});

test('depth keys typed in the settings dialog go into its fields only', async (t) => {
  const s = await openPage(t, { fakeClock: true });
  await s.page.click('#settings-btn');
  await s.page.locator('#settings-luld').click();
  await s.page.keyboard.press('End');
  await s.page.keyboard.type('-x+=');
  await s.page.clock.runFor(1000);
  assert.equal(await s.page.inputValue('#settings-luld'), 'ws://127.0.0.1:30083/ws/luld-x+=');
  assert.deepEqual(await depthShown(s), ['15', '15']);
  assert.deepEqual(await s.calls('set_depth'), []);
});

test('the slider redraws at once and sends only its value at rest', async (t) => {
  const s = await openPage(t, { fakeClock: true });
  const book = syntheticBook(20);
  await s.fire('depth-update', depthPayload(book));
  assert.equal(await ladderLevels(s), 20);
  await s.page.locator('#depth-slider').focus();
  // Arrow keys move the range input and fire its input events like a drag does
  for (let i = 0; i < 4; i++) {
    await s.page.keyboard.press('ArrowLeft');
    await s.page.clock.runFor(50);
  }
  assert.deepEqual(await depthShown(s), ['11', '11']);
  assert.equal(await ladderLevels(s), 11, 'redrawn from the last ladder at once');
  await s.page.clock.runFor(249);
  assert.deepEqual(await s.calls('set_depth'), []);
  await s.page.clock.runFor(1);
  assert.deepEqual((await s.calls('set_depth')).map((c) => c.args), [{ depth: 11 }]);
});

test('lowering the depth cuts the ladder, raising it shows what the last update held', async (t) => {
  const s = await openPage(t, { fakeClock: true });
  await s.fire('depth-update', depthPayload(syntheticBook(15)));
  await s.page.locator('#depth-slider').fill('12');
  assert.equal(await ladderLevels(s), 12);
  assert.equal(await s.text('#depth-value'), '12');
  await s.page.locator('#depth-slider').fill('40');
  assert.equal(await ladderLevels(s), 15);
  await s.page.clock.runFor(300);
  assert.deepEqual((await s.calls('set_depth')).map((c) => c.args), [{ depth: 40 }]);
  // Rows of a cut level keep their sub-rows and colours
  await s.page.locator('#depth-slider').fill('10');
  const classes = await s.page.evaluate(() => [...new Set([...document.querySelectorAll('#book-body tr')].map((r) => r.className))]);
  assert.deepEqual(classes, ['price-color-0', 'price-color-1', 'price-color-2', 'price-color-3', 'price-color-4', 'price-color-5']);
  assert.equal(await ladderLevels(s), 10);
});

test('a key after a slider move restarts the delay', async (t) => {
  const s = await openPage(t, { fakeClock: true });
  await s.page.locator('#depth-slider').fill('30');
  await s.page.clock.runFor(250);
  await pressOnPage(s, '+');
  await s.page.clock.runFor(250);
  assert.deepEqual(await s.calls('set_depth'), []);
  await s.page.clock.runFor(50);
  assert.deepEqual((await s.calls('set_depth')).map((c) => c.args), [{ depth: 31 }]);
});

test('a failing set_depth is not shown', async (t) => {
  const s = await openPage(t, { fakeClock: true, responses: { set_depth: { error: 'depth refused' } } });
  await pressOnPage(s, '+');
  await s.page.clock.runFor(300);
  await s.flush();
  assert.equal((await s.calls('set_depth')).length, 1);
  assert.equal(await s.text('#status-text'), 'Disconnected');
  assert.deepEqual(await depthShown(s), ['16', '16']);
});
