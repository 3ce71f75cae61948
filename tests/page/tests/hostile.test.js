// Text from the feed, the settings and errors is shown as text and never
// parsed as markup: hostile strings create no element and run nothing. The
// same cases run with and without the content-security policy, so the page is
// shown to be safe on its own and not only behind the header.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from '../harness/browser.js';
import { connectionStatus, depthPayload, feedHealth, level, statePayload } from '../harness/payloads.js';

const HOSTILE = [
  '<img src=x onerror="window.__pwned = (window.__pwned || 0) + 1">',
  '<script>window.__pwned = 1</script>',
  '"><svg onload="window.__pwned = 1"></svg>',
  '<b>bold</b> &amp; &lt;',
];

// Elements that may exist: the page's own markup.
const MARKUP_TAGS = ['IMG', 'SVG', 'svg', 'B', 'IFRAME', 'OBJECT'];

async function assertInert(s) {
  // Give an image error or load handler every chance to run
  await s.page.waitForTimeout(150);
  const facts = await s.page.evaluate((tags) => ({
    pwned: window.__pwned ?? null,
    foreign: [...document.querySelectorAll('*')].filter((e) => tags.includes(e.tagName)).length,
    scripts: [...document.querySelectorAll('script')].map((e) => e.getAttribute('src')),
    handlers: [...document.querySelectorAll('*')].filter((e) => [...e.attributes].some((a) => a.name.startsWith('on'))).length,
  }), MARKUP_TAGS);
  assert.deepEqual(facts, { pwned: null, foreign: 0, scripts: ['main.js'], handlers: 0 });
}

for (const withCsp of [true, false]) {
  const openPage = pageSuite({ before, after }, { withCsp });
  const policy = withCsp ? 'with the policy' : 'without the policy';

  test(`hostile exchange names, trade fields and company texts are shown as text (${policy})`, async (t) => {
    const s = await openPage(t);
    for (const text of HOSTILE) {
      await s.fire('depth-update', depthPayload({
        bids: [level(10, [[text, 100], ['', 5]])],
        asks: [level(10.01, [[text, 200]])],
      }));
      await s.fire('trade-update', { time: text, price: 10, size: 1, exchange: text });
      await s.fire('company-info', { long_name: text, industry: text, category: text });
      const shown = await s.page.evaluate(() => {
        const cells = [...document.querySelectorAll('#book-body tr:first-child td')];
        const trade = [...document.querySelector('#tas-body tr').cells];
        const all = [cells[1], cells[5], trade[0], trade[3], document.getElementById('company-info')];
        return { texts: all.map((e) => e.textContent), elements: all.map((e) => e.childElementCount) };
      });
      assert.deepEqual(shown, {
        texts: [text, text, text, text, `${text} | ${text} / ${text}`],
        elements: [0, 0, 0, 0, 0],
      });
    }
    await assertInert(s);
  });

  test(`hostile symbols and error texts are shown as text (${policy})`, async (t) => {
    for (const text of HOSTILE) {
      const s = await openPage(t, {
        state: statePayload({ symbol: text, connected: true, company_info: { long_name: text, industry: '', category: '' } }),
        responses: { disconnect: { error: text }, connect: { error: text }, save_settings: { error: text } },
      });
      assert.equal(await s.page.inputValue('#symbol-input'), text);
      assert.equal(await s.text('#status-text'), text);
      assert.equal(await s.text('#company-info'), text);
      await s.page.click('#connect-btn');
      await s.flush();
      assert.equal(await s.text('#status-text'), `Error: ${text}`);
      await s.fire('connection-status', connectionStatus(true, text));
      assert.equal(await s.text('#status-text'), text);
      await s.fire('connection-status', connectionStatus(false, text));
      await s.page.fill('#symbol-input', 'abat');
      await s.page.press('#symbol-input', 'Enter');
      await s.flush();
      assert.equal(await s.text('#status-text'), `Error: ${text}`);
      assert.equal(await s.page.evaluate(() => document.getElementById('status-text').childElementCount), 0);
      // Settings values go into the fields as values; a save error into the alert as text
      await s.respond('get_settings', { result: { remote: text, api_key: text, luld_ws_url: text } });
      await s.page.click('#settings-btn');
      await s.flush();
      assert.deepEqual(await s.page.evaluate(() => ['settings-remote', 'settings-luld', 'settings-apikey'].map((id) => document.getElementById(id).value)),
        [text, text, text]);
      await s.page.click('#settings-save');
      await s.flush();
      assert.deepEqual(s.alerts.map((a) => a.message), [`Failed to save settings: ${text}`]);
      await assertInert(s);
    }
  });

  test(`hostile feed-health states are ignored and hostile ages are not shown (${policy})`, async (t) => {
    const s = await openPage(t);
    await s.fire('feed-health', feedHealth('live', 6));
    for (const text of HOSTILE) {
      await s.fire('feed-health', feedHealth(text, 7));
      await s.fire('feed-health', feedHealth('silent', text));
    }
    const shown = await s.page.evaluate(() => {
      const element = document.getElementById('feed-health');
      return [element.dataset.state, element.textContent, element.querySelectorAll('*').length];
    });
    assert.deepEqual(shown, ['silent', 'Silent', 4]);
    await assertInert(s);
  });

  test(`numbers that arrive as text are not shown as markup (${policy})`, async (t) => {
    const s = await openPage(t);
    const text = HOSTILE[0];
    await s.fire('depth-update', depthPayload({ bids: [{ price: text, total_size: 1, exchanges: [['A', text]] }], best_bid: text, spread: text, update_count: text }));
    await s.fire('luld-update', { symbol: text, limit_up: text, limit_down: text, indicator: text });
    await s.fire('trade-update', { time: 't', price: text, size: text, exchange: 'X' });
    const shown = await s.page.evaluate(() => ({
      bidPrice: document.querySelector('#book-body td.bid-price').textContent,
      bidSize: document.querySelector('#book-body td.bid-size').textContent,
      tob: document.getElementById('tob-bid').textContent,
      spread: document.getElementById('tob-spread').textContent,
      luld: document.getElementById('luld-up').textContent,
      tradeSize: document.querySelector('#tas-body td:nth-child(3)').textContent,
      count: document.getElementById('update-count').textContent,
    }));
    assert.deepEqual(shown, { bidPrice: '--', bidSize: text, tob: '--', spread: '--', luld: '--', tradeSize: text, count: `Updates: ${text}` });
    await assertInert(s);
  });
}
