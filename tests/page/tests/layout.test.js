// The document tree, its initial look, the style sheet's key rules and the
// page's delivery under the content-security policy.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { pageSuite } from '../harness/browser.js';
import { statePayload } from '../harness/payloads.js';

const openPage = pageSuite({ before, after });

// [id, element kind, initial text]
const ELEMENTS = [
  ['toolbar', 'DIV', null],
  ['symbol-input', 'INPUT', ''],
  ['connect-btn', 'BUTTON', 'Connect'],
  ['status-dot', 'SPAN', ''],
  ['status-text', 'SPAN', 'Disconnected'],
  ['feed-health', 'SPAN', ''],
  ['depth-slider', 'INPUT', ''],
  ['depth-value', 'SPAN', '15'],
  ['stats-checkbox', 'INPUT', ''],
  ['aot-checkbox', 'INPUT', ''],
  ['luld-checkbox', 'INPUT', ''],
  ['luld-dot', 'SPAN', ''],
  ['alerts-button', 'BUTTON', ''],
  ['settings-btn', 'BUTTON', '\u2699'],
  ['alert-line', 'DIV', ''],
  ['settings-overlay', 'DIV', null],
  ['settings-remote', 'INPUT', ''],
  ['settings-remote-refused', 'DIV', ''],
  ['settings-luld', 'INPUT', ''],
  ['settings-luld-refused', 'DIV', ''],
  ['settings-apikey', 'INPUT', ''],
  ['settings-save', 'BUTTON', 'Save'],
  ['settings-cancel', 'BUTTON', 'Cancel'],
  ['alerts-overlay', 'DIV', null],
  ['alerts-dialog', 'DIV', null],
  ['alerts-problem', 'DIV', ''],
  ['alerts-rules', 'UL', ''],
  ['alerts-history', 'OL', ''],
  ['alerts-sound', 'INPUT', ''],
  ['company-info', 'DIV', ''],
  ['main-content', 'DIV', null],
  ['book-side', 'DIV', null],
  ['stats-bar', 'DIV', null],
  ['stat-pressure', 'SPAN', '--'],
  ['stat-zscore', 'SPAN', '--'],
  ['stat-delta', 'SPAN', '--'],
  ['stat-ticks', 'SPAN', '--'],
  ['volume-bar', 'DIV', null],
  ['stat-vol', 'SPAN', '--'],
  ['stat-vwap', 'SPAN', '--'],
  ['book-fixed', 'DIV', null],
  ['book-fixed-table', 'TABLE', null],
  ['tob-area', 'DIV', null],
  ['tob-bid', 'SPAN', '--'],
  ['tob-spread', 'SPAN', '--'],
  ['tob-ask', 'SPAN', '--'],
  ['luld-bar', 'DIV', null],
  ['luld-up', 'SPAN', '--'],
  ['luld-up-dist', 'SPAN', ''],
  ['luld-down', 'SPAN', '--'],
  ['luld-down-dist', 'SPAN', ''],
  ['book-container', 'DIV', null],
  ['book-table', 'TABLE', null],
  ['book-body', 'TBODY', ''],
  ['tas-panel', 'DIV', null],
  ['tas-header', 'DIV', 'Time & Sales'],
  ['tas-scroll', 'DIV', null],
  ['tas-table', 'TABLE', null],
  ['tas-body', 'TBODY', ''],
  ['footer', 'DIV', null],
  ['spread-display', 'SPAN', 'Spread: --'],
  ['update-count', 'SPAN', 'Updates: 0'],
];

// The page as it looks before the script has brought it in line with the
// back end: get_state is held open so nothing is filled yet.
test('every element exists once with its kind and initial text', async (t) => {
  const s = await openPage(t, { responses: { get_state: { hold: true } } });
  const found = await s.page.evaluate((ids) => ids.map((id) => {
    const all = document.querySelectorAll(`#${id}`);
    return { id, count: all.length, tag: all[0]?.tagName, text: all[0]?.textContent };
  }), ELEMENTS.map(([id]) => id));
  for (const [index, [id, tag, text]] of ELEMENTS.entries()) {
    assert.equal(found[index].count, 1, `${id} exists once`);
    assert.equal(found[index].tag, tag, `${id} kind`);
    if (text !== null) assert.equal(found[index].text, text, `${id} text`);
  }
});

test('the document head, the script as the last element and the tool bar order', async (t) => {
  const s = await openPage(t, { responses: { get_state: { hold: true } } });
  const facts = await s.page.evaluate(() => ({
    lang: document.documentElement.lang,
    charset: document.characterSet,
    viewport: document.querySelector('meta[name=viewport]').content,
    title: document.title,
    sheets: [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => l.getAttribute('href')),
    scripts: [...document.querySelectorAll('script')].map((s) => s.getAttribute('src')),
    lastElement: document.body.lastElementChild.outerHTML,
    bodyOrder: [...document.body.children].map((e) => e.id || e.tagName),
    toolbar: [...document.getElementById('toolbar').children].map((e) => e.id || `${e.tagName}.${e.className}`),
    depthLabel: [...document.querySelector('.depth-label').childNodes].map((n) => n.id || n.textContent),
    checkLabels: [...document.querySelectorAll('#toolbar .aot-label')].map((l) => [l.firstElementChild.id, l.textContent]),
  }));
  assert.equal(facts.lang, 'en');
  assert.equal(facts.charset, 'UTF-8');
  assert.equal(facts.viewport, 'width=device-width, initial-scale=1.0');
  assert.equal(facts.title, 'vmL2');
  assert.deepEqual(facts.sheets, ['styles.css']);
  assert.deepEqual(facts.scripts, ['main.js']);
  assert.equal(facts.lastElement, '<script src="main.js"></script>');
  assert.deepEqual(facts.bodyOrder, [
    'toolbar', 'alert-line', 'settings-overlay', 'alerts-overlay', 'view-overlay', 'tas-filter-overlay', 'keys-overlay',
    'company-info', 'main-content', 'footer', 'SCRIPT',
  ]);
  assert.deepEqual(facts.toolbar, [
    'symbol-input', 'connect-btn', 'status-dot', 'status-text', 'feed-health', 'DIV.spacer', 'LABEL.depth-label',
    'LABEL.aot-label', 'LABEL.aot-label', 'LABEL.aot-label', 'luld-dot', 'alerts-button', 'settings-btn', 'view-button',
    'heatmap-button',
  ]);
  assert.deepEqual(facts.depthLabel, ['Depth', 'depth-slider', 'depth-value']);
  assert.deepEqual(facts.checkLabels, [['stats-checkbox', 'Stats'], ['aot-checkbox', 'AOT'], ['luld-checkbox', 'LULD']]);
});

test('controls carry their attributes and initial states', async (t) => {
  const s = await openPage(t, { responses: { get_state: { hold: true } } });
  const facts = await s.page.evaluate(() => {
    const attrs = (id, names) => Object.fromEntries(names.map((n) => [n, document.getElementById(id).getAttribute(n)]));
    const el = (id) => document.getElementById(id);
    return {
      symbol: { ...attrs('symbol-input', ['type', 'placeholder', 'spellcheck', 'autocomplete']), value: el('symbol-input').value },
      slider: { ...attrs('depth-slider', ['type', 'min', 'max', 'value', 'step']) },
      checks: ['stats-checkbox', 'aot-checkbox', 'luld-checkbox'].map((id) => [el(id).type, el(id).checked]),
      statusDot: el('status-dot').className,
      luldDot: el('luld-dot').className,
      gearTitle: el('settings-btn').title,
      bell: attrs('alerts-button', ['title', 'aria-label']),
      overlay: el('settings-overlay').className,
      dialog: [...el('settings-overlay').firstElementChild.children].map((e) => e.className),
      header: document.querySelector('.modal-header').textContent,
      body: [...document.querySelector('.modal-body').children].map((e) => [e.tagName, e.id || e.textContent, e.className]),
      inputs: ['settings-remote', 'settings-luld', 'settings-apikey'].map((id) => attrs(id, ['type', 'autocomplete', 'spellcheck'])),
      footerButtons: [...document.querySelector('.modal-footer').children].map((e) => e.id),
      luldDisplay: getComputedStyle(el('luld-bar')).display,
    };
  });
  assert.deepEqual(facts.symbol, { type: 'text', placeholder: 'ABAT', spellcheck: 'false', autocomplete: 'off', value: '' });
  assert.deepEqual(facts.slider, { type: 'range', min: '10', max: '50', value: '15', step: '1' });
  assert.deepEqual(facts.checks, [['checkbox', true], ['checkbox', false], ['checkbox', false]]);
  assert.equal(facts.statusDot, 'disconnected');
  assert.equal(facts.luldDot, 'luld-dot disconnected');
  assert.equal(facts.gearTitle, 'Connection Settings (Ctrl+,)');
  assert.deepEqual(facts.bell, { title: 'Alerts (Ctrl+B)', 'aria-label': 'Alerts' });
  assert.equal(facts.overlay, 'modal-overlay hidden');
  assert.deepEqual(facts.dialog, ['modal-header', 'modal-body', 'modal-footer']);
  assert.equal(facts.header, 'Connection Settings');
  assert.deepEqual(facts.body, [
    ['DIV', 'settings-changed', 'modal-note'],
    ['LABEL', 'L2 WebSocket URL', 'modal-label'], ['INPUT', 'settings-remote', 'modal-input'],
    ['DIV', 'settings-remote-refused', 'modal-field-refused'],
    ['LABEL', 'LULD WebSocket URL', 'modal-label'], ['INPUT', 'settings-luld', 'modal-input'],
    ['DIV', 'settings-luld-refused', 'modal-field-refused'],
    ['LABEL', 'API Key', 'modal-label'], ['INPUT', 'settings-apikey', 'modal-input'],
  ]);
  assert.deepEqual(facts.inputs, [
    { type: 'text', autocomplete: 'off', spellcheck: 'false' },
    { type: 'text', autocomplete: 'off', spellcheck: 'false' },
    { type: 'password', autocomplete: 'off', spellcheck: null },
  ]);
  assert.deepEqual(facts.footerButtons, ['settings-save', 'settings-cancel']);
  assert.equal(facts.luldDisplay, 'none');
});

test('statistics bars, ladder headers, top of book, LULD bar and Time & Sales headers', async (t) => {
  const s = await openPage(t, { responses: { get_state: { hold: true } } });
  const facts = await s.page.evaluate(() => {
    const groups = (id) => [...document.getElementById(id).children].map((e) =>
      e.className === 'stat-sep' ? ['sep', e.textContent] : [e.className, e.children[0].className, e.children[0].textContent, e.children[1].className, e.children[1].id]);
    const cols = (id) => [...document.querySelectorAll(`#${id} col`)].map((c) => c.className);
    return {
      stats: groups('stats-bar'),
      volume: groups('volume-bar'),
      fixedCols: cols('book-fixed-table'),
      bookCols: cols('book-table'),
      tasCols: cols('tas-table'),
      fixedHeader: [...document.querySelectorAll('#book-fixed-table th')].map((c) => [c.textContent, c.className]),
      tob: [...document.getElementById('tob-area').children].map((e) => [e.id, e.className, e.textContent]),
      luld: [...document.getElementById('luld-bar').children].map((e) => [e.id || e.className, e.textContent]),
      tasHeader: [...document.querySelectorAll('#tas-table th')].map((c) => c.textContent),
    };
  });
  const group = (label, id) => ['stat-group', 'stat-label', label, 'stat-value', id];
  assert.deepEqual(facts.stats, [
    group('Pressure', 'stat-pressure'), ['sep', '|'], group('Z', 'stat-zscore'), ['sep', '|'],
    group('Cum\u0394', 'stat-delta'), ['sep', '|'], group('Ticks', 'stat-ticks'),
  ]);
  assert.deepEqual(facts.volume, [group('Vol', 'stat-vol'), ['sep', '|'], group('VWAP', 'stat-vwap')]);
  const ladderCols = ['cg-size', 'cg-exch', 'cg-price', 'cg-sep', 'cg-price', 'cg-exch', 'cg-size'];
  assert.deepEqual(facts.fixedCols, ladderCols);
  assert.deepEqual(facts.bookCols, ladderCols);
  assert.deepEqual(facts.tasCols, ['tas-time', 'tas-price', 'tas-size', 'tas-exch']);
  assert.deepEqual(facts.fixedHeader, [
    ['Size', 'bid-side'], ['Exch', 'bid-side'], ['Bid', 'bid-side'], ['Separator', 'sep-col'],
    ['Ask', 'ask-side'], ['Exch', 'ask-side'], ['Size', 'ask-side'],
  ]);
  assert.deepEqual(facts.tob, [
    ['tob-bid', 'bid-price tob-price', '--'], ['tob-spread', 'tob-spread', '--'], ['tob-ask', 'ask-price tob-price', '--'],
  ]);
  assert.deepEqual(facts.luld, [
    ['luld-label', 'LU'], ['luld-up', '--'], ['luld-up-dist', ''], ['luld-sep', '|'],
    ['luld-label', 'LD'], ['luld-down', '--'], ['luld-down-dist', ''],
  ]);
  assert.deepEqual(facts.tasHeader, ['Time', 'Price', 'Size', 'Exch']);
});

// [selector, property, expected computed value]
const STYLES = [
  ['body', 'background-color', 'rgb(14, 14, 14)'],
  ['body', 'color', 'rgb(236, 236, 236)'],
  ['body', 'font-size', '13px'],
  ['body', 'font-family', 'Consolas, "Courier New", monospace'],
  ['body', 'overflow', 'hidden'],
  ['body', 'user-select', 'none'],
  ['#toolbar', 'background-color', 'rgb(28, 28, 28)'],
  ['#toolbar', 'padding', '6px 10px'],
  ['#symbol-input', 'font-size', '18px'],
  ['#symbol-input', 'text-transform', 'uppercase'],
  ['#symbol-input', 'font-family', 'Consolas, "Courier New", monospace'],
  ['#status-dot', 'background-color', 'rgb(220, 50, 50)'],
  ['#status-dot', 'width', '8px'],
  ['#luld-dot', 'background-color', 'rgb(136, 136, 136)'],
  ['#depth-slider', 'accent-color', 'rgb(0, 200, 80)'],
  ['#aot-checkbox', 'accent-color', 'rgb(0, 200, 80)'],
  ['#stats-checkbox', 'accent-color', 'auto'],
  ['#company-info', 'color', 'rgb(200, 144, 42)'],
  ['#company-info', 'text-overflow', 'ellipsis'],
  ['#stats-bar', 'display', 'flex'],
  ['#stats-bar', 'background-color', 'rgb(20, 20, 20)'],
  ['.stat-value', 'font-weight', '700'],
  ['.stat-sep', 'color', 'rgb(42, 42, 42)'],
  ['#book-container', 'background-color', 'rgb(170, 170, 170)'],
  ['#book-container', 'overflow-y', 'auto'],
  ['#book-container', 'overflow-x', 'hidden'],
  ['#book-table', 'table-layout', 'fixed'],
  ['#book-table', 'border-collapse', 'collapse'],
  ['#tob-bid', 'color', 'rgb(0, 200, 80)'],
  ['#tob-ask', 'color', 'rgb(220, 50, 50)'],
  ['#tob-bid', 'font-size', '15px'],
  ['#tob-area', 'border-bottom', '2px solid rgb(58, 58, 58)'],
  ['#tas-panel', 'width', '240px'],
  ['#tas-table th', 'position', 'sticky'],
  ['#tas-table th', 'z-index', '2'],
  ['#footer', 'justify-content', 'space-between'],
  ['#settings-overlay', 'display', 'none'],
  ['#alerts-overlay', 'display', 'none'],
  ['#alert-line', 'height', '18px'],
  ['#alert-line', 'white-space', 'nowrap'],
  ['#settings-save', 'color', 'rgb(0, 200, 80)'],
];

test('style sheet rules reach the elements', async (t) => {
  const s = await openPage(t, { responses: { get_state: { hold: true } } });
  const values = await s.page.evaluate((rows) => rows.map(([selector, property]) =>
    getComputedStyle(document.querySelector(selector)).getPropertyValue(property)), STYLES);
  for (const [index, [selector, property, expected]] of STYLES.entries()) {
    assert.equal(values[index], expected, `${selector} ${property}`);
  }
});

test('ladder rows are painted in the six colours; their text is black, white on cobalt and orchid', async (t) => {
  const s = await openPage(t);
  await s.fire('depth-update', {
    bids: Array.from({ length: 6 }, (_, i) => ({ price: 10 - i / 100, total_size: 1, exchanges: [['NSDQ', 1]] })),
    asks: [], spread: null, best_bid: 10, best_ask: null, update_count: 1, pressure: 1, pressure_z: null,
    cumulative_delta: 0, upticks: 0, downticks: 0, total_volume: 0, vwap: 0,
  });
  const colours = await s.page.evaluate(() => [...document.querySelectorAll('#book-body tr')].map((row) => [
    getComputedStyle(row.cells[0]).backgroundColor, getComputedStyle(row.cells[6]).backgroundColor,
    getComputedStyle(row.cells[2]).color, getComputedStyle(row.cells[1]).color, getComputedStyle(row.cells[1]).fontSize,
  ]));
  const black = 'rgb(0, 0, 0)';
  const white = 'rgb(255, 255, 255)';
  // [stripe, its text]
  const expected = [
    ['rgb(47, 151, 85)', black], ['rgb(56, 94, 199)', white], ['rgb(199, 170, 37)', black],
    ['rgb(160, 56, 151)', white], ['rgb(37, 161, 179)', black], ['rgb(199, 94, 47)', black],
  ];
  assert.deepEqual(colours, expected.map(([bg, text]) => [bg, bg, text, text, '11px']));
});

test('a recoloured variable recolours the page', async (t) => {
  const s = await openPage(t);
  const colours = await s.page.evaluate(() => {
    document.documentElement.style.setProperty('--bid-color', 'rgb(1, 2, 3)');
    const read = (id) => getComputedStyle(document.getElementById(id));
    return [read('tob-bid').color, read('depth-slider').accentColor, read('luld-up').color, read('settings-save').color];
  });
  assert.deepEqual(colours, Array(4).fill('rgb(1, 2, 3)'));
});

test('the page fits the window at its initial size', async (t) => {
  const s = await openPage(t);
  const size = await s.page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.scrollHeight]);
  assert.deepEqual(size, [760, 450]);
});

test('the page never scrolls; the ladder and Time & Sales scroll inside it', async (t) => {
  const s = await openPage(t, { viewport: { width: 500, height: 300 } });
  const levels = Array.from({ length: 50 }, (_, i) => ({ price: 20 - i / 100, total_size: 1, exchanges: [['NSDQ', 1], ['ARCA', 2]] }));
  await s.fire('depth-update', {
    bids: levels, asks: levels, spread: 0, best_bid: 20, best_ask: 20, update_count: 1, pressure: 1, pressure_z: null,
    cumulative_delta: 0, upticks: 0, downticks: 0, total_volume: 0, vwap: 0,
  });
  for (let i = 0; i < 40; i++) await s.fire('trade-update', { time: '09:30:00', price: 10, size: 1, exchange: 'X' });
  // Wheel over the ladder, over the tool bar and over Time & Sales
  await s.page.mouse.move(100, 200);
  await s.page.mouse.wheel(0, 400);
  await s.page.mouse.move(100, 15);
  await s.page.mouse.wheel(300, 400);
  await s.page.mouse.move(400, 200);
  await s.page.mouse.wheel(0, 100);
  await s.page.waitForFunction(() => document.getElementById('tas-scroll').scrollTop > 0);
  const facts = await s.page.evaluate(() => {
    const box = (id) => document.getElementById(id).getBoundingClientRect();
    const header = document.querySelector('#tas-table th').getBoundingClientRect();
    return {
      pageScroll: [scrollX, scrollY],
      documentTallerThanWindow: document.documentElement.scrollHeight > innerHeight,
      bookScrollTop: document.getElementById('book-container').scrollTop,
      tasWidth: box('tas-panel').width,
      footerBottom: box('footer').bottom,
      headerTop: header.top,
      scrollTop: box('tas-scroll').top,
    };
  });
  assert.deepEqual(facts.pageScroll, [0, 0]);
  assert.equal(facts.documentTallerThanWindow, false);
  assert.ok(facts.bookScrollTop > 0, 'the ladder scrolls');
  assert.equal(facts.tasWidth, 240);
  assert.equal(facts.footerBottom, 300);
  assert.equal(facts.headerTop, facts.scrollTop, 'Time & Sales header stays at the top while scrolled');
});

test('long status and company texts stay on one line', async (t) => {
  const s = await openPage(t, { state: statePayload({ connected: true, symbol: 'X'.repeat(300), company_info: { long_name: 'Long '.repeat(200), industry: 'I', category: 'C' } }) });
  const facts = await s.page.evaluate(() => {
    const height = (id) => document.getElementById(id).getBoundingClientRect().height;
    return { company: height('company-info'), status: height('status-text'), width: document.documentElement.scrollWidth };
  });
  assert.ok(facts.company < 25, `company line height ${facts.company}`);
  assert.ok(facts.status < 20, `status text height ${facts.status}`);
  assert.equal(facts.width, 760);
});

test('the page is served under the content-security policy: inline script does not run', async (t) => {
  const s = await openPage(t);
  const ran = await s.page.evaluate(async () => {
    window.inlineRan = false;
    const script = document.createElement('script');
    script.textContent = 'window.inlineRan = true;';
    document.body.appendChild(script);
    await new Promise((resolve) => setTimeout(resolve, 50));
    const violations = window.__stub.violations.splice(0);
    return { inlineRan: window.inlineRan, directives: violations.map((v) => v.directive) };
  });
  assert.equal(ran.inlineRan, false);
  assert.deepEqual(ran.directives, ['script-src-elem']);
  s.consoleMessages.length = 0;
});

test('every tool-bar control is on screen and takes a click at the smallest window', async (t) => {
  const s = await openPage(t, { viewport: { width: 500, height: 300 } });
  const misplaced = await s.page.evaluate(() => {
    const controls = [...document.querySelectorAll('#toolbar button, #toolbar input, #toolbar select')]
      .filter((control) => control.type !== 'hidden');
    return controls.flatMap((control) => {
      const box = control.getBoundingClientRect();
      const x = box.left + box.width / 2;
      const y = box.top + box.height / 2;
      const onScreen = box.width > 0 && box.left >= 0 && box.right <= innerWidth && box.top >= 0 && box.bottom <= innerHeight;
      const hit = onScreen ? document.elementFromPoint(x, y) : null;
      const takesClick = hit !== null && (hit === control || control.contains(hit) || hit.contains(control) || hit.htmlFor === control.id ||
        hit.closest('label')?.contains(control));
      return onScreen && takesClick ? [] : [`${control.id || control.className}: ${JSON.stringify([box.left, box.top, box.right, box.bottom])}`];
    });
  });
  assert.deepEqual(misplaced, []);
});
