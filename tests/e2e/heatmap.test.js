// The depth heatmap in the real program, started from the command line and
// from the symbol field, on a scripted relay whose one large bid (ARCA 9000
// at 6.05) rests for 12 s and is then pulled: `h` opens the panel and the
// window grows by its width; the heatmap's row at 6.05 is coloured for the
// whole time the bid rested and empty after; a click 10 s back rewinds the
// ladder to a moment when the bid was there; Esc is live again and `h`
// again gives the window its width back.
//
// Each start leaves screenshots under the artifacts directory
// (heatmap-<start>/<step>.png).
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, afterEach, before, describe } from 'node:test';
import { freePort, waitFor } from '../window/harness/processes.js';
import { Keys } from '../window/harness/webdriver.js';
import { ARTIFACTS, fixture, Suite } from './harness/suite.js';
import { WAIT_MS } from './harness/viewer.js';

const L2 = '/api/ws/l2';
const ESCAPE = '\uE00C';
const PANEL_WIDTH = 360;
// How long heatmap.script's large bid rests, and what a column may add or take
const RESTED_MS = 12000;
const SLACK_MS = 1500;
const COLUMN_MS = 100;

// Runs in the page: the heatmap's row of 6.05 (the live mid 6.11 is the
// row just above the middle; one pixel row per price), as runs of coloured
// columns, and the canvas's width.
const READ_ROW = `
  const canvas = document.getElementById('heatmap-canvas');
  if (document.getElementById('heatmap').hidden || canvas.width < 2) return null;
  const y = Math.floor(canvas.height / 2) - (605 - 611 + 1);
  const data = canvas.getContext('2d').getImageData(0, y, canvas.width, 1).data;
  const coloured = [];
  for (let x = 0; x < canvas.width; x++) {
    const empty = data[4 * x] === 11 && data[4 * x + 1] === 11 && data[4 * x + 2] === 20;
    if (!empty) coloured.push(x);
  }
  const runs = [];
  for (const x of coloured) {
    if (runs.length > 0 && runs.at(-1)[1] === x - 1) runs.at(-1)[1] = x;
    else runs.push([x, x]);
  }
  return { width: canvas.width, runs };`;

const ladderPrices = (view) => view.ladder.map((row) => row.cells[2]);

for (const start of ['command line', 'symbol field']) {
  describe(`the heatmap, the stream started from the ${start}`, () => {
    const suite = new Suite(`heatmap-${start.replace(' ', '-')}`);
    const shots = join(ARTIFACTS, `heatmap-${start.replace(' ', '-')}`);
    const screenshot = async (viewer, name) => {
      mkdirSync(shots, { recursive: true });
      writeFileSync(join(shots, `${name}.png`), Buffer.from(await viewer.session.screenshot(), 'base64'));
    };
    const windowWidth = (viewer) => viewer.session.execute('return window.innerWidth;');
    const isRewound = (viewer) => viewer.session.execute("return document.getElementById('book-side').classList.contains('rewound');");

    before(() => suite.start());
    afterEach(async () => {
      for (const viewer of suite.viewers.splice(0)) await viewer.close();
    });
    after(() => suite.stopAll());

    suite.journey('h opens the heatmap, the bid\'s row is coloured while it rested, a click rewinds, h again closes it', async () => {
      const port = await freePort();
      const remote = ['--remote', `ws://127.0.0.1:${port}${L2}`];
      const viewer = await suite.launch({ home: suite.home(), args: start === 'command line' ? ['ABAT', ...remote] : remote });
      await viewer.waitForView((v) => v.statusText === (start === 'command line' ? 'ABAT' : 'Disconnected'), 'the page');
      await suite.relay({ port, args: ['--script', fixture('heatmap.script')] });
      if (start === 'symbol field') await viewer.session.type('#symbol-input', `ABAT${Keys.ENTER}`);
      await viewer.waitForView((v) => v.statusText === 'ABAT' && ladderPrices(v).includes('6.05'), 'the book with the large bid');
      await viewer.focusNothing();

      // h: the panel opens and the window grows by its width
      const closedWidth = await windowWidth(viewer);
      await viewer.session.keys('h');
      await waitFor(async () => (await windowWidth(viewer)) === closedWidth + PANEL_WIDTH, WAIT_MS,
        `the window ${closedWidth} + ${PANEL_WIDTH} px wide`);
      await screenshot(viewer, '1-open');

      // The bid is pulled: its row is one run of colour as long as it rested, empty after it
      await viewer.waitForView((v) => !ladderPrices(v).includes('6.05'), 'the large bid pulled', RESTED_MS + WAIT_MS);
      const row = await waitFor(async () => {
        const seen = await viewer.session.execute(READ_ROW);
        return seen !== null && seen.runs.length > 0 && seen.runs.at(-1)[1] < seen.width - 2 ? seen : null;
      }, WAIT_MS, 'the row of 6.05 drawn up to the pull');
      await screenshot(viewer, '2-live');
      assert.equal(row.runs.length, 1, `one run of colour: ${JSON.stringify(row.runs)}`);
      const restedMs = (row.runs[0][1] - row.runs[0][0] + 1) * COLUMN_MS;
      assert.ok(Math.abs(restedMs - RESTED_MS) <= SLACK_MS, `coloured for ${restedMs} ms, the bid rested ${RESTED_MS} ms`);

      // A click 10 s back (100 columns left of the live edge): the ladder then
      const backColumns = 10000 / COLUMN_MS;
      await viewer.session.clickAt('#heatmap-overlay', Math.round(row.width / 2 - backColumns), 0);
      const rewound = await waitFor(async () => {
        const view = await viewer.view();
        return (await isRewound(viewer)) && ladderPrices(view).includes('6.05') ? view : null;
      }, WAIT_MS, 'the ladder rewound to a moment with the large bid');
      assert.ok(rewound.ladder.some((r) => r.cells[0] === '9000' && r.cells[2] === '6.05'), JSON.stringify(rewound.ladder));
      await screenshot(viewer, '3-rewound');

      // Esc: live again; h: the window gives the panel's width back
      await viewer.session.keys(ESCAPE);
      await waitFor(async () => !(await isRewound(viewer)) && !ladderPrices(await viewer.view()).includes('6.05'), WAIT_MS, 'live again');
      await viewer.session.keys('h');
      await waitFor(async () => (await windowWidth(viewer)) === closedWidth, WAIT_MS, `the window ${closedWidth} px wide again`);
      assert.equal(await viewer.session.execute("return document.getElementById('heatmap').hidden;"), true);
    });
  });
}
