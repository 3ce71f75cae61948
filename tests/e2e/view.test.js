// The view in the real program, started from the command line and from the
// symbol field: g, c, v, f and t each change what the trader sees (the
// zone in the ladder's header and its rows, one row per price, the volume
// column, the Time & Sales filter, the theme) and Ctrl+Up widens the window
// for the largest text; a restart on the same HOME
// shows every choice again; an unreadable view file is moved aside with
// one WARN and the default view is shown.
//
// Each step leaves a screenshot under the artifacts directory
// (view-<start>/<step>.png). The expected screens are worked out by hand
// from view-book.script.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, afterEach, before, describe } from 'node:test';
import { freePort, waitFor } from '../window/harness/processes.js';
import { Keys } from '../window/harness/webdriver.js';
import { ARTIFACTS, fixture, Suite } from './harness/suite.js';
import { WAIT_MS } from './harness/viewer.js';

const L2 = '/api/ws/l2';
const ARROW_UP = '\uE013';
const ARROW_DOWN = '\uE015';

// What the view changes, as the page shows it.
const READ_SHOWN = `
  const header = [...document.querySelectorAll('#book-fixed-table th')].map((cell) => cell.textContent);
  const first = document.querySelector('#book-body tr');
  return {
    header,
    ladder: [...document.querySelectorAll('#book-body tr')].map((row) => [...row.cells].map((cell) => cell.textContent)),
    vap: first ? [...first.querySelectorAll('td.vap')].map((cell) => cell.textContent) : [],
    tas: [...document.querySelectorAll('#tas-body tr')].map((row) => row.cells[2].textContent),
    filterNote: document.getElementById('tas-filter-note')?.textContent ?? '',
    filterOpen: !document.getElementById('tas-filter-overlay').classList.contains('hidden'),
    theme: document.documentElement.getAttribute('data-theme') ?? 'default',
    textStep: Number(document.documentElement.getAttribute('data-text-step') ?? 0),
    background: getComputedStyle(document.body).backgroundColor,
  };`;

// view-book.script's book, one row per exchange, each level's rows side by side.
const DEFAULT_LADDER = [
  ['300', 'NSDQ', '33.90', '\u2502', '33.91', 'ARCA', '200'],
  ['200', 'ARCA', '', '\u2502', '', '', ''],
  ['100', 'EDGX', '33.89', '\u2502', '33.92', 'NSDQ', '100'],
  ['100', 'IEX', '33.87', '\u2502', '33.95', 'BATS', '100'],
  ['400', 'NSDQ', '33.84', '\u2502', '33.96', 'EDGX', '300'],
];

const viewFile = (home) => join(home, '.config', 'vellmarch', 'tessival-view.json');

for (const start of ['command line', 'symbol field']) {
  describe(`the view, the stream started from the ${start}`, () => {
    const suite = new Suite(`view-${start.replace(' ', '-')}`);
    const shots = join(ARTIFACTS, `view-${start.replace(' ', '-')}`);
    let home;

    const shown = (viewer) => viewer.session.execute(READ_SHOWN);
    // Each journey's window is closed at its end, passed or not: a window
    // left open would take the next journey's view file as its own.
    const closeAll = async () => {
      for (const viewer of suite.viewers.splice(0)) await viewer.close();
    };
    const screenshot = async (viewer, name) => {
      mkdirSync(shots, { recursive: true });
      writeFileSync(join(shots, `${name}.png`), Buffer.from(await viewer.session.screenshot(), 'base64'));
    };
    const waitShown = (viewer, condition, what) => waitFor(async () => {
      const seen = await shown(viewer);
      return condition(seen) ? seen : null;
    }, WAIT_MS, what);

    // The program on `home`, its stream on a relay playing view-book.script;
    // `prints` of its three prints are listed once they have all come (the
    // last, of 1000, is the one a minimum of 500 leaves).
    async function open(prints = 3) {
      const port = await freePort();
      const remote = ['--remote', `ws://127.0.0.1:${port}${L2}`];
      const viewer = await suite.launch({ home, args: start === 'command line' ? ['ABAT', ...remote] : remote });
      await viewer.waitForView((v) => v.statusText === (start === 'command line' ? 'ABAT' : 'Disconnected'), 'the page');
      await suite.relay({ port, args: ['--script', fixture('view-book.script')] });
      if (start === 'symbol field') await viewer.session.type('#symbol-input', `ABAT${Keys.ENTER}`);
      await viewer.waitForView((v) => v.statusText === 'ABAT' && v.tas.length === prints && v.ladder.length > 0,
        `the book and ${prints} of its prints`);
      await viewer.focusNothing();
      return viewer;
    }

    before(async () => {
      await suite.start();
      home = suite.home();
    });

    afterEach(closeAll);
    after(() => suite.stopAll());

    suite.journey('g, c, v, f and t each change what the trader sees', async () => {
      const viewer = await open();
      let seen = await shown(viewer);
      assert.deepEqual(seen.ladder, DEFAULT_LADDER);
      assert.ok(seen.header.includes('Bid') && seen.header.includes('Ask'), seen.header.join(' '));
      await screenshot(viewer, '0-default');

      // g: zones of two ticks, named in the header
      await viewer.session.keys('g');
      seen = await waitShown(viewer, (s) => s.header.includes('Bid \u00d70.02'), 'the ladder in zones of 0.02');
      assert.ok(seen.header.includes('Ask \u00d70.02'));
      assert.deepEqual(seen.ladder.map((row) => [row[2], row[4]]),
        [['33.90', '33.92'], ['', ''], ['33.88', '33.96'], ['', ''], ['33.86', ''], ['33.84', '']]);
      await screenshot(viewer, '1-grouping');

      // c: one row per zone, the largest exchange named and the others counted
      await viewer.session.keys('c');
      seen = await waitShown(viewer, (s) => s.ladder.length === 4, 'one row per price');
      assert.deepEqual(seen.ladder[0], ['500', 'NSDQ +1', '33.90', '\u2502', '33.92', 'ARCA +1', '300']);
      await screenshot(viewer, '2-per-price');

      // v: the volume at each zone (33.90 and 33.91: 300 bought, 1,100 sold; asks 33.91 and 33.92: 300)
      await viewer.session.keys('v');
      seen = await waitShown(viewer, (s) => s.vap.length === 2 && s.vap[0] === '1K', 'the volume column');
      assert.deepEqual(seen.vap, ['1K', '300']);
      await screenshot(viewer, '3-volume-at-price');

      // f: the filter dialog; a minimum of 500 leaves the print of 1000
      await viewer.session.keys('f');
      await waitShown(viewer, (s) => s.filterOpen, 'the filter dialog');
      await viewer.session.type('#tas-filter-min-size', '500');
      await viewer.session.click('#tas-filter-apply');
      seen = await waitShown(viewer, (s) => !s.filterOpen && s.tas.length === 1, 'Time & Sales filtered');
      assert.deepEqual(seen.tas, ['1000']);
      assert.equal(seen.filterNote, '\u2265 500');
      await viewer.focusNothing();
      await screenshot(viewer, '4-filter');

      // t: the high-contrast theme
      const before = seen.background;
      await viewer.session.keys('t');
      seen = await waitShown(viewer, (s) => s.theme === 'high-contrast', 'the high-contrast theme');
      assert.notEqual(seen.background, before);
      await screenshot(viewer, '5-high-contrast');

      // Ctrl+Up, one step at a time: larger text, and the window widens to
      // what this layout needs at each step (840 and 960 px)
      for (const [step, width] of [[1, 840], [2, 960]]) {
        await viewer.session.keys([Keys.CONTROL, ARROW_UP]);
        await waitFor(async () => {
          const now = await viewer.session.execute(
            "return [Number(document.documentElement.getAttribute('data-text-step') ?? 0), window.innerWidth];");
          return now[0] === step && now[1] >= width;
        }, WAIT_MS, `text step ${step} and a window of ${width} px`);
      }
      await screenshot(viewer, '5b-largest-text');
      for (const step of [1, 0]) {
        await viewer.session.keys([Keys.CONTROL, ARROW_DOWN]);
        await waitShown(viewer, (s) => s.textStep === step, `text step ${step}`);
      }

      // Kept, private to the user
      await waitFor(async () => existsSync(viewFile(home)), WAIT_MS, 'the view file');
      assert.equal(statSync(viewFile(home)).mode & 0o777, 0o600);
    });

    suite.journey('a restart shows every choice again', async () => {
      const viewer = await open(1);
      // The last print counts in the volume column once the book it met is known.
      const seen = await waitShown(viewer, (s) => s.theme === 'high-contrast' && s.vap[0] === '1K', 'the kept view');
      assert.ok(seen.header.includes('Bid \u00d70.02'));
      assert.equal(seen.ladder.length, 4);
      assert.deepEqual(seen.vap, ['1K', '300']);
      assert.deepEqual(seen.tas, ['1000']);
      assert.equal(seen.filterNote, '\u2265 500');
      await screenshot(viewer, '6-after-restart');
    });

    suite.journey('an unreadable view file is moved aside and the default view is shown', async () => {
      mkdirSync(join(home, '.config', 'vellmarch'), { recursive: true });
      writeFileSync(viewFile(home), '{"version":1,"choices":');
      const viewer = await open();
      const seen = await shown(viewer);
      assert.deepEqual(seen.ladder, DEFAULT_LADDER);
      assert.equal(seen.theme, 'default');
      const directory = join(home, '.config', 'vellmarch');
      const aside = readdirSync(directory).filter((name) => /^tessival-view\.json\.unreadable-\d{8}-\d{6}$/.test(name));
      assert.equal(aside.length, 1, readdirSync(directory).join(' '));
      assert.equal(existsSync(viewFile(home)), false);
      const warnings = viewer.log().split('\n').filter((line) => line.includes('WARN') && line.includes('The view file'));
      assert.equal(warnings.length, 1, warnings.join('\n'));
      await screenshot(viewer, '7-unreadable-file');
    });
  });
}
