// The view: each choice from its key and from the View dialog, the keys
// kept from text fields and dialogs, the ladder's header naming the zone,
// one row per price, the volume-at-price column, the theme and text step
// on the document, the sheet of keys, and a default view that leaves the
// page as it always was.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite, MINIMUM_WINDOW_SIZE } from '../harness/browser.js';
import { connectionStatus, depthPayload, level, viewPayload } from '../harness/payloads.js';

const openPage = pageSuite({ before, after });

// Opens the page on `view` with set_view answering `answer` (the whole view).
async function openOnView(t, view, answer = view) {
  return openPage(t, { view: viewPayload(view), responses: { set_view: { result: viewPayload(answer) } } });
}

const setViewCalls = async (s) => (await s.calls('set_view')).map((c) => c.args);

// [key, view before, set_view arguments expected (null: none sent)]
const KEY_CASES = [
  ['g', {}, { grouping: 2 }],
  ['g', { grouping: 10 }, { grouping: 25 }],
  ['g', { grouping: 100 }, null],
  ['Shift+G', { grouping: 5 }, { grouping: 2 }],
  ['Shift+G', { grouping: 1 }, null],
  ['c', {}, { rows: 'per_price' }],
  ['c', { rows: 'per_price' }, { rows: 'per_exchange' }],
  ['v', {}, { volume_at_price: true }],
  ['v', { volume_at_price: true }, { volume_at_price: false }],
  ['t', {}, { theme: 'high-contrast' }],
  ['t', { theme: 'high-contrast' }, { theme: 'default' }],
  ['Control+ArrowUp', {}, { text_step: 1 }],
  ['Control+ArrowUp', { text_step: 2 }, null],
  ['Control+ArrowDown', { text_step: 2 }, { text_step: 1 }],
  ['Control+ArrowDown', {}, null],
];

test('each view key asks the back end for its change, within the choices', async (t) => {
  const s = await openPage(t);
  await s.page.evaluate(() => document.activeElement.blur());
  for (const [key, before, expected] of KEY_CASES) {
    await s.fire('view', viewPayload(before));
    await s.respond('set_view', { result: viewPayload({ ...before, ...(expected ?? {}) }) });
    const sent = (await setViewCalls(s)).length;
    await s.page.keyboard.press(key);
    await s.flush();
    assert.deepEqual((await setViewCalls(s)).slice(sent), expected === null ? [] : [expected], `${key} from ${JSON.stringify(before)}`);
  }
});

// Keys pressed faster than the back end answers: each steps on from what
// the one before asked for, and the answers, in whatever order, leave the
// view the back end gave last.
test('a view key pressed again before the answer steps on from what was asked', async (t) => {
  const s = await openPage(t, { view: viewPayload({}), responses: { set_view: { hold: true } } });
  await s.page.evaluate(() => document.activeElement.blur());
  for (const key of ['g', 'g', 'Control+ArrowUp', 'Control+ArrowUp', 'c', 'c']) await s.page.keyboard.press(key);
  await s.flush();
  assert.deepEqual(await setViewCalls(s), [
    { grouping: 2 }, { grouping: 5 }, { text_step: 1 }, { text_step: 2 }, { rows: 'per_price' }, { rows: 'per_exchange' },
  ]);
  const answers = [{ grouping: 2 }, { grouping: 5 }, { grouping: 5, text_step: 1 }, { grouping: 5, text_step: 2 },
    { grouping: 5, text_step: 2, rows: 'per_price' }, { grouping: 5, text_step: 2 }];
  for (const answer of answers) await s.settle('set_view', { result: viewPayload(answer) });
  await s.flush();
  // Once every answer is in, a key steps from the view heard.
  await s.respond('set_view', { result: viewPayload({ grouping: 10, text_step: 2 }) });
  await s.page.keyboard.press('g');
  await s.flush();
  assert.deepEqual((await setViewCalls(s)).at(-1), { grouping: 10 });
});

test('the view keys do nothing while a text field has the focus or a dialog is open', async (t) => {
  const s = await openOnView(t, {});
  // The symbol box has the focus at load
  assert.equal(await s.page.evaluate(() => document.activeElement.id), 'symbol-input');
  for (const key of ['g', 'c', 'v', 't', 'f', 'Control+ArrowUp']) await s.page.keyboard.press(key);
  await s.page.evaluate(() => document.activeElement.blur());
  await s.page.keyboard.press('f');
  assert.equal(await s.page.evaluate(() => document.activeElement.id), 'tas-filter-min-size');
  for (const key of ['g', 'c', 'v', 't', 'Control+ArrowUp']) await s.page.keyboard.press(key);
  await s.page.locator('#tas-filter-large').focus();
  for (const key of ['g', 'c', 'v', 't']) await s.page.keyboard.press(key);
  await s.flush();
  assert.deepEqual(await setViewCalls(s), []);
  assert.equal(await s.page.evaluate(() => document.getElementById('tas-filter-min-size').value), 'gcvt', 'typed into the field');
  await s.page.keyboard.press('Escape');
  assert.equal(await s.className('#tas-filter-overlay'), 'modal-overlay hidden');
});

// [what, how the View dialog is used, set_view arguments]
const CONTROL_CASES = [
  ['grouping', (s) => s.page.selectOption('#view-grouping', '25'), { grouping: 25 }],
  ['rows', (s) => s.page.selectOption('#view-rows', 'per_price'), { rows: 'per_price' }],
  ['volume at price', (s) => s.page.check('#view-volume-at-price'), { volume_at_price: true }],
  ['theme', (s) => s.page.selectOption('#view-theme', 'high-contrast'), { theme: 'high-contrast' }],
  ['text size', (s) => s.page.selectOption('#view-text-step', '2'), { text_step: 2 }],
];

test('each view choice from the View dialog, at the smallest window', async (t) => {
  for (const [what, use, expected] of CONTROL_CASES) {
    await t.test(what, async (t2) => {
      const s = await openPage(t2, { viewport: MINIMUM_WINDOW_SIZE, responses: { set_view: { result: viewPayload(expected) } } });
      await s.page.click('#view-button');
      assert.equal(await s.className('#view-overlay'), 'modal-overlay');
      await use(s);
      await s.flush();
      assert.deepEqual(await setViewCalls(s), [expected]);
    });
  }
});

test('the View dialog shows the view held, leads to the filter and the keys, and shows a refusal', async (t) => {
  const s = await openPage(t, {
    view: viewPayload({ grouping: 10, rows: 'per_price', volume_at_price: true, theme: 'high-contrast', text_step: 1 }),
    responses: { set_view: { error: 'grouping must be one of 1, 2, 5, 10, 25, 50, 100' } },
  });
  await s.page.click('#view-button');
  const shown = () => s.page.evaluate(() => ['view-grouping', 'view-rows', 'view-theme', 'view-text-step']
    .map((id) => document.getElementById(id).value).concat(document.getElementById('view-volume-at-price').checked));
  assert.deepEqual(await shown(), ['10', 'per_price', 'high-contrast', '1', true]);
  await s.page.selectOption('#view-grouping', '50');
  await s.page.waitForFunction(() => !document.getElementById('view-refused').hidden);
  assert.equal(await s.text('#view-refused'), 'grouping must be one of 1, 2, 5, 10, 25, 50, 100');
  assert.deepEqual(await shown(), ['10', 'per_price', 'high-contrast', '1', true], 'the controls go back to the view held');
  await s.page.click('#view-tas-filter');
  assert.deepEqual([await s.className('#view-overlay'), await s.className('#tas-filter-overlay')], ['modal-overlay hidden', 'modal-overlay']);
  await s.page.keyboard.press('Escape');
  await s.page.click('#view-button');
  await s.page.click('#view-keys');
  assert.deepEqual([await s.className('#view-overlay'), await s.className('#keys-overlay')], ['modal-overlay hidden', 'modal-overlay']);
  await s.page.keyboard.press('Escape');
  assert.equal(await s.className('#keys-overlay'), 'modal-overlay hidden');
});

test('a view event takes the theme and the text step onto the document; the default view adds nothing', async (t) => {
  const s = await openPage(t);
  const look = () => s.page.evaluate(() => ({
    theme: document.documentElement.getAttribute('data-theme'),
    step: document.documentElement.getAttribute('data-text-step'),
    cellFont: getComputedStyle(document.getElementById('tas-header')).fontSize,
    bookSide: document.getElementById('book-side').className,
    columns: document.querySelectorAll('#book-table col').length,
    note: document.getElementById('tas-filter-note'),
  }));
  assert.deepEqual(await look(), { theme: null, step: null, cellFont: '11px', bookSide: '', columns: 7, note: null });
  await s.fire('view', viewPayload({ theme: 'high-contrast', text_step: 2 }));
  assert.deepEqual(await look(), { theme: 'high-contrast', step: '2', cellFont: '15px', bookSide: '', columns: 7, note: null });
  await s.fire('view', viewPayload({ text_step: 1 }));
  assert.deepEqual(await look(), { theme: null, step: '1', cellFont: '13px', bookSide: '', columns: 7, note: null });
  await s.fire('view', viewPayload());
  assert.deepEqual(await look(), { theme: null, step: null, cellFont: '11px', bookSide: '', columns: 7, note: null });
  // A value the page does not know is ignored
  await s.fire('view', viewPayload({ theme: 'neon', text_step: 7, grouping: 3 }));
  assert.deepEqual(await look(), { theme: null, step: null, cellFont: '11px', bookSide: '', columns: 7, note: null });
});

test('an answer to get_view older than a view event is not taken', async (t) => {
  const s = await openPage(t, { responses: { get_view: { hold: true } } });
  await s.fire('view', viewPayload({ theme: 'high-contrast' }));
  await s.settle('get_view', { result: viewPayload() });
  await s.flush();
  assert.equal(await s.page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'high-contrast');
});

// [grouping, best bid, best ask, bid header, ask header]
const ZONE_CASES = [
  [1, 33.9, 33.91, 'Bid', 'Ask'],
  [5, 33.9, 33.95, 'Bid \u00d70.05', 'Ask \u00d70.05'],
  [100, 33, 34, 'Bid \u00d71.00', 'Ask \u00d71.00'],
  [5, 0.512, 0.5125, 'Bid \u00d70.0005', 'Ask \u00d70.0005'],
  [10, 0.999, 1.0, 'Bid \u00d70.0010', 'Ask \u00d70.10'],
  [2, 12.5, null, 'Bid \u00d70.02', 'Ask \u00d70.02'],
];

test('the ladder header names the zone of a grouped ladder', async (t) => {
  const s = await openPage(t);
  const headers = () => s.page.evaluate(() => [...document.querySelectorAll('#book-fixed-table th')].map((c) => c.textContent));
  for (const [grouping, bid, ask, bidHeader, askHeader] of ZONE_CASES) {
    await s.fire('depth-update', depthPayload({
      grouping, bids: [level(bid, [['NSDQ', 100]])], asks: ask === null ? [] : [level(ask, [['ARCA', 100]])],
    }));
    assert.deepEqual(await headers(), ['Size', 'Exch', bidHeader, 'Separator', askHeader, 'Exch', 'Size'], `grouping ${grouping} at ${bid}`);
  }
  await s.fire('depth-update', depthPayload());
  assert.deepEqual(await headers(), ['Size', 'Exch', 'Bid', 'Separator', 'Ask', 'Exch', 'Size']);
});

const ladderTexts = (s) => s.page.evaluate(() => [...document.querySelectorAll('#book-body tr')]
  .map((row) => [row.className, ...[...row.cells].map((cell) => cell.textContent + (cell.classList.contains('size-large') ? '*' : ''))]));

test('one row per price: the total, the largest exchange and how many others, stripes and large marks over the rows shown', async (t) => {
  const s = await openOnView(t, { rows: 'per_price' });
  await s.fire('depth-update', depthPayload({
    bids: [
      level(10, [['ARCA', 300], ['NSDQ', 900], ['EDGX', 100], ['', 100]]),
      level(9.99, [['NSDQ', 200]]),
      level(9.98, []),
    ],
    asks: [
      level(10.01, [['', 50], ['BATS', 50]]),
      level(10.02, [['IEX', 100], ['MEMX', 100]]),
      level(10.03, [['NSDQ', 8000]]),
    ],
  }));
  // Sizes shown: 1400, 200, 0, 100, 200, 8000: median 200, large from 800
  assert.deepEqual(await ladderTexts(s), [
    ['price-color-0', '1400*', 'NSDQ +3', '10.00', '\u2502', '10.01', 'L1 +1', '100'],
    ['price-color-1', '200', 'NSDQ', '9.99', '\u2502', '10.02', 'IEX +1', '200'],
    ['price-color-2', '0', '', '9.98', '\u2502', '10.03', 'NSDQ', '8000*'],
  ]);
  // Alt+click finds the price of a row per price
  await s.page.locator('#book-body tr:nth-child(2) td.ask-price').click({ modifiers: ['Alt'] });
  await s.flush();
  assert.equal(await s.text('#alert-line'), 'No symbol to add an alert for');
  // Back to a row per exchange: the same book on seven rows
  await s.fire('view', viewPayload());
  assert.equal((await ladderTexts(s)).length, 7);
});

test('volume at price: a number and a bar beside each price, scaled to the largest shown, and the column goes with the view', async (t) => {
  const s = await openOnView(t, { volume_at_price: true });
  await s.fire('depth-update', depthPayload({
    bids: [level(10, [['NSDQ', 100], ['ARCA', 100]]), level(9.99, [['NSDQ', 100]])],
    asks: [level(10.01, [['EDGX', 100]]), level(10.02, [['BATS', 100]])],
    volume_at_price: [
      { price: 10, bought: 1000, sold: 2000, between: 1000 },
      { price: 10.01, bought: 2000, sold: 0, between: 0 },
      { price: 10.02, bought: 0, sold: 0, between: 500 },
      { price: 12, bought: 99999, sold: 0, between: 0 },
    ],
  }));
  const cells = () => s.page.evaluate(() => [...document.querySelectorAll('#book-body tr')].map((row) =>
    [...row.querySelectorAll('td.vap')].map((cell) => [
      cell.textContent, ...['--vap-bought', '--vap-sold', '--vap-between'].map((name) => cell.style.getPropertyValue(name)),
    ])));
  // 4000 at 10.00 is the largest shown (12.00 is not on the ladder)
  assert.deepEqual(await cells(), [
    [['4K', '25%', '75%', '100%'], ['2K', '50%', '50%', '50%']],
    [['', '0%', '0%', '0%'], ['', '0%', '0%', '0%']],
    [['', '0%', '0%', '0%'], ['500', '0%', '0%', '12.5%']],
  ]);
  const header = () => s.page.evaluate(() => [...document.querySelectorAll('#book-fixed-table th')].map((c) => c.textContent));
  assert.deepEqual(await header(), ['Size', 'Exch', 'Bid', 'Vol', 'Separator', 'Vol', 'Ask', 'Exch', 'Size']);
  assert.equal(await s.page.evaluate(() => document.querySelector('#book-body td.bid-vap').title), 'Bought 1000 \u00b7 Sold 2000 \u00b7 Between 1000');
  // The bar is drawn: bought in green, then sold, then between
  const image = await s.page.evaluate(() => getComputedStyle(document.querySelector('#book-body td.bid-vap')).backgroundImage);
  assert.match(image, /^linear-gradient/);
  await s.fire('view', viewPayload());
  assert.deepEqual(await header(), ['Size', 'Exch', 'Bid', 'Separator', 'Ask', 'Exch', 'Size']);
  assert.deepEqual(await s.page.evaluate(() => [document.querySelectorAll('#book-body td.vap, col.cg-vap').length, document.getElementById('book-side').className]), [0, '']);
});

test('a change of rows or of the volume column redraws the ladder at once', async (t) => {
  const s = await openPage(t, { responses: { set_view: { result: viewPayload({ rows: 'per_price' }) } } });
  await s.fire('depth-update', depthPayload({ bids: [level(10, [['NSDQ', 100], ['ARCA', 50]])], asks: [] }));
  assert.equal((await ladderTexts(s)).length, 2);
  await s.page.evaluate(() => document.activeElement.blur());
  await s.page.keyboard.press('c');
  await s.page.waitForFunction(() => document.querySelectorAll('#book-body tr').length === 1);
  assert.deepEqual(await ladderTexts(s), [['price-color-0', '150', 'NSDQ +1', '10.00', '\u2502', '', '', '']]);
});

test('the sheet of keys lists every key the window knows; ? opens and closes it', async (t) => {
  const s = await openPage(t);
  await s.page.evaluate(() => document.activeElement.blur());
  await s.page.keyboard.press('?');
  assert.equal(await s.className('#keys-overlay'), 'modal-overlay');
  const keys = await s.page.evaluate(() => [...document.querySelectorAll('#keys-list kbd')].map((k) => k.textContent));
  for (const key of ['Enter', '+ or =', '-', 'g', 'Shift+G', 'c', 'v', 'f', 't', 'Ctrl+Up', 'Ctrl+Down', 'Alt+Left', 'Alt+Right', 'Alt+PageUp', 'Alt+PageDown', 'Esc', 'Alt+click', 'Ctrl+,', 'Ctrl+B', 'Ctrl+W', '?']) {
    assert.ok(keys.includes(key), key);
  }
  await s.page.keyboard.press('?');
  assert.equal(await s.className('#keys-overlay'), 'modal-overlay hidden');
});

test('every tool bar control is on screen and takes a click at the smallest window', async (t) => {
  const s = await openPage(t, { viewport: MINIMUM_WINDOW_SIZE });
  const misplaced = await s.page.evaluate(() => [...document.querySelectorAll('#toolbar input, #toolbar button')].filter((control) => {
    const box = control.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return box.width === 0 || box.left < 0 || box.right > innerWidth || !(hit === control || control.closest('label')?.contains(hit) || control.contains(hit));
  }).map((control) => control.id));
  assert.deepEqual(misplaced, []);
  await s.page.click('#settings-btn');
  assert.equal(await s.className('#settings-overlay'), 'modal-overlay');
});

test('one main landmark and one level-one heading naming the symbol shown', async (t) => {
  const s = await openPage(t);
  const facts = () => s.page.evaluate(() => ({
    main: document.querySelectorAll('main, [role="main"]').length,
    headings: [...document.querySelectorAll('h1')].map((h) => h.textContent),
  }));
  assert.deepEqual(await facts(), { main: 1, headings: ['Tessival'] });
  await s.fire('connection-status', connectionStatus(true, 'ABAT'));
  assert.deepEqual(await facts(), { main: 1, headings: ['Tessival \u2014 ABAT'] });
});

const listedPrints = (s) => s.page.evaluate(() => [...document.getElementById('tas-body').rows]
  .map((row) => [row.cells[0].textContent, row.className]));

test('Time & Sales filters hide prints but keep every print in the directions; the header names them', async (t) => {
  const s = await openPage(t);
  // Prices 10.00, 10.05 (small, hidden), 10.02, 10.02 (ARCA), 10.01
  const prints = [
    ['a', 10, 600, 'NSDQ'], ['b', 10.05, 100, 'NSDQ'], ['c', 10.02, 700, 'NSDQ'], ['d', 10.02, 900, 'ARCA'], ['e', 10.01, 500, 'EDGX'],
  ].map(([time, price, size, exchange]) => ['trade-update', { time, price, size, exchange }]);
  await s.fire('view', viewPayload({ tas_min_size: 500 }));
  await s.deliver(prints);
  // c is down against b (hidden), not up against a
  assert.deepEqual(await listedPrints(s), [['e', 'tas-down'], ['d', 'tas-flat'], ['c', 'tas-down'], ['a', 'tas-flat']]);
  assert.equal(await s.text('#tas-header'), 'Time & Sales\u2265 500');
  assert.equal(await s.text('#tas-filter-note'), '\u2265 500');
  // Another filter lists at once what it lets through of the prints received
  await s.fire('view', viewPayload({ tas_hidden_exchanges: ['ARCA', 'EDGX'] }));
  assert.deepEqual(await listedPrints(s), [['c', 'tas-down'], ['b', 'tas-up'], ['a', 'tas-flat']]);
  assert.equal(await s.text('#tas-filter-note'), '\u2212ARCA EDGX');
  await s.fire('view', viewPayload());
  assert.equal((await listedPrints(s)).length, 5);
  assert.equal(await s.text('#tas-filter-note'), '');
});

test('large prints only lists the prints marked large, against every print received', async (t) => {
  const s = await openPage(t, { view: viewPayload({ tas_large_only: true }) });
  await s.deliver([...Array(10).keys()].map((i) => ['trade-update', { time: `t${i}`, price: 10, size: 100, exchange: 'NSDQ' }])
    .concat([['trade-update', { time: 'big', price: 10.01, size: 5000, exchange: 'ARCA' }]]));
  assert.deepEqual(await listedPrints(s), [['big', 'tas-up size-large']]);
  assert.equal(await s.text('#tas-filter-note'), 'large only');
});

test('the filter dialog: f opens it with the view held, Apply sends the filters, a refusal stays in it', async (t) => {
  const s = await openPage(t, {
    view: viewPayload({ tas_min_size: 200, tas_hidden_exchanges: ['IEX'] }),
    responses: { set_view: { error: 'tas_min_size must be a whole number of 0 or more' } },
  });
  await s.page.evaluate(() => document.activeElement.blur());
  await s.page.keyboard.press('f');
  const fields = () => s.page.evaluate(() => [
    document.getElementById('tas-filter-min-size').value, document.getElementById('tas-filter-exchanges').value,
    document.getElementById('tas-filter-large').checked,
  ]);
  assert.deepEqual(await fields(), ['200', 'IEX', false]);
  await s.page.fill('#tas-filter-min-size', '-5');
  await s.page.fill('#tas-filter-exchanges', 'arca, edgx arca');
  await s.page.check('#tas-filter-large');
  await s.page.keyboard.press('Enter');
  await s.page.waitForFunction(() => !document.getElementById('tas-filter-refused').hidden);
  assert.equal(await s.text('#tas-filter-refused'), 'tas_min_size must be a whole number of 0 or more');
  assert.deepEqual(await setViewCalls(s), [{ tas_min_size: '-5', tas_hidden_exchanges: ['ARCA', 'EDGX'], tas_large_only: true }]);
  assert.deepEqual(await fields(), ['-5', 'arca, edgx arca', true], 'what was typed stays');
  await s.respond('set_view', { result: viewPayload({ tas_min_size: 1000 }) });
  await s.page.fill('#tas-filter-min-size', '1000');
  await s.page.fill('#tas-filter-exchanges', '');
  await s.page.uncheck('#tas-filter-large');
  await s.page.click('#tas-filter-apply');
  await s.page.waitForFunction(() => document.getElementById('tas-filter-overlay').classList.contains('hidden'));
  assert.deepEqual((await setViewCalls(s))[1], { tas_min_size: 1000, tas_hidden_exchanges: [], tas_large_only: false });
  assert.equal(await s.text('#tas-filter-note'), '\u2265 1000');
});
