// Rewind in the real program, through one session on a scripted relay: the
// book changes five seconds after it first reaches the window, and a second
// print follows a second later; once the feed-health badge says the new
// book is 5 s old, the trader presses Alt+Left until the window shows the
// book from before the change (framed, badged, the title marked
// " (rewind)", Time & Sales with the first print only),
// presses Esc to see the live book again, and saves the session. The relay
// simulator then replays the saved file, and the viewer, connected to it,
// ends with the same ladder and prints as the live session.
//
// The expected screens are worked out by hand from rewind.script.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { after, before, describe } from 'node:test';
import { waitFor } from '../window/harness/processes.js';
import { Keys } from '../window/harness/webdriver.js';
import { fixture, Suite } from './harness/suite.js';
import { WAIT_MS } from './harness/viewer.js';

const L2 = '/api/ws/l2';
const LIVE_TITLE = 'ABAT — vmL2';
const REWIND_TITLE = 'ABAT — vmL2 (rewind)';

// WebDriver key values the harness does not name.
const ALT = '\uE00A';
const ARROW_LEFT = '\uE012';

// Alt+Left presses allowed before the book from before the change must show:
// the change comes 5 s after that book, and each press goes 1 s further back.
const MAX_PRESSES = 30;

const row = (level, ...cells) => ({ class: `price-color-${level}`, cells });

// Before the change: three levels a side.
const OLD_LADDER = [
  row(0, '400', 'NSDQ', '6.10', '│', '6.12', 'IEX', '500'),
  row(1, '300', 'ARCA', '6.09', '│', '6.13', 'BATS', '100'),
  row(2, '200', 'EDGX', '6.08', '│', '6.14', 'MEMX', '250'),
];
// After it: the best bid moved up to 6.11 with 700.
const NEW_LADDER = [
  row(0, '700', 'NSDQ', '6.11', '│', '6.12', 'IEX', '500'),
  row(1, '300', 'ARCA', '6.09', '│', '6.13', 'BATS', '100'),
  row(2, '200', 'EDGX', '6.08', '│', '6.14', 'MEMX', '250'),
];
const OLD_TOB = { bid: '6.10', spread: '0.0200', ask: '6.12' };
const NEW_TOB = { bid: '6.11', spread: '0.0100', ask: '6.12' };

// Newest first. The second print is above the first.
const FIRST_PRINT = { class: 'tas-flat', cells: ['09:30:00.100', '6.10', '100', 'NSDQ'] };
const SECOND_PRINT = { class: 'tas-up', cells: ['09:30:05.000', '6.12', '300', 'ARCA'] };

// The six rows of the snapshot are six depth records, the change a seventh.
const OLD_UPDATES = 'Updates: 6';
const NEW_UPDATES = 'Updates: 7';

// Runs in the page: the rewind strip's line and the two Time & Sales bodies.
const READ_REWIND = `
  const byId = (id) => document.getElementById(id);
  const rows = (body) => Array.from(body.rows, (row) => ({
    class: row.className,
    cells: Array.from(row.cells, (cell) => cell.textContent),
  }));
  const bookSide = byId('book-side');
  const badge = byId('rewind-badge');
  return {
    rewound: bookSide.classList.contains('rewound'),
    frame: getComputedStyle(bookSide).outlineStyle,
    badge: { text: badge.textContent, visibility: getComputedStyle(badge).visibility },
    liveDisabled: byId('rewind-live').disabled,
    strip: byId('rewind-strip').value,
    note: byId('rewind-note').textContent,
    liveTas: { hidden: byId('tas-body').hidden, rows: rows(byId('tas-body')) },
    rewindTas: { hidden: byId('tas-rewind-body').hidden, rows: rows(byId('tas-rewind-body')) },
  };`;

// Runs in the page: keeps the moment of every rewind-view the back end
// sends, after the page's own listener has drawn it.
const TRACE_REWIND_VIEWS = `
  window.__rewindViews = [];
  window.tessival.listen('rewind-view', (view) => {
    window.__rewindViews.push({ at_ms: view.at_ms, now_ms: view.now_ms });
  });`;

// The badge for a moment `backMs` before now, as a trader reads it.
function badgeText(backMs) {
  const tenths = Math.floor(backMs / 100);
  const minutes = String(Math.floor(tenths / 600)).padStart(2, '0');
  const seconds = String(Math.floor(tenths / 10) % 60).padStart(2, '0');
  return `REWIND \u2212${minutes}:${seconds}.${tenths % 10}`;
}

// The book's age the feed-health badge gives ("Live · book 7 s old"), or
// null when it gives none.
function bookAge(text) {
  const match = text.match(/ · book (\d+) s old$/);
  return match ? Number(match[1]) : null;
}

function assertLiveStrip(rewind) {
  assert.equal(rewind.rewound, false);
  assert.equal(rewind.frame, 'none');
  assert.deepEqual(rewind.badge, { text: '', visibility: 'hidden' });
  assert.equal(rewind.liveDisabled, true);
  assert.equal(rewind.strip, '0');
  assert.equal(rewind.liveTas.hidden, false);
  assert.deepEqual(rewind.rewindTas, { hidden: true, rows: [] });
}

describe('rewind, back to live, and a saved session replayed', () => {
  const suite = new Suite('rewind');
  let home;
  let viewer;
  let relay;
  let liveView;
  let savedPath = null;

  const readRewind = () => viewer.session.execute(READ_REWIND);
  const rewindViews = () => viewer.session.execute('return window.__rewindViews');

  before(async () => {
    await suite.start();
    relay = await suite.relay({ args: ['--script', fixture('rewind.script')] });
    home = suite.home();
    viewer = await suite.launch({ home, args: ['--remote', relay.url(L2)] });
  });

  after(() => suite.stopAll());

  suite.journey('typing ABAT connects; the window shows the book after its change', async () => {
    await viewer.session.type('#symbol-input', `ABAT${Keys.ENTER}`);
    const upgrade = await relay.waitForUpgrade(L2, 1);
    assert.deepEqual([upgrade.target, upgrade.status], [L2, 101]);
    const view = await viewer.waitForView((v) => v.footer.updates === NEW_UPDATES && v.tas.length === 2,
      'the book after the change and both prints');
    assert.deepEqual(view.ladder, NEW_LADDER);
    assert.deepEqual(view.tob, NEW_TOB);
    assert.deepEqual(view.tas, [SECOND_PRINT, FIRST_PRINT]);
    assert.equal(view.statusText, 'ABAT');
    await viewer.waitForTitle(LIVE_TITLE);
    assertLiveStrip(await readRewind());
    liveView = view;
  });

  suite.journey('Alt+Left, press after press, reaches the book from before the change: framed, badged, titled', async () => {
    // The trader notices that the book has not changed for five seconds
    await viewer.waitForView((v) => bookAge(v.feedHealth.text) >= 5, 'the book 5 s old');
    await viewer.session.execute(TRACE_REWIND_VIEWS);
    await viewer.focusNothing();

    // Each press goes one second further back; until the moment of the
    // change is passed the ladder still shows the book after it, with both
    // prints or, in the second between the change and the second print,
    // with the first one only.
    const badges = [];
    let printsShown = 2;
    let view;
    let rewind;
    for (let presses = 1; ; presses++) {
      assert.ok(presses <= MAX_PRESSES, `the book from before the change after ${MAX_PRESSES} presses of Alt+Left`);
      await viewer.session.keys([ALT, ARROW_LEFT]);
      const views = await waitFor(async () => {
        const seen = await rewindViews();
        return seen.length >= presses ? seen : null;
      }, WAIT_MS, `the rewound view of press ${presses}`);
      assert.equal(views.length, presses, 'one rewound view per press');
      view = await viewer.view();
      rewind = await readRewind();
      const shown = views.at(-1);
      assert.equal(rewind.badge.text, badgeText(shown.now_ms - shown.at_ms));
      badges.push(shown.now_ms - shown.at_ms);
      if (presses > 1) {
        assert.ok(badges.at(-1) >= badges.at(-2) + 1000, `press ${presses} went back from ${badges.at(-2)} ms to ${badges.at(-1)} ms`);
      }
      if (view.footer.updates === OLD_UPDATES) break;
      assert.deepEqual(view.ladder, NEW_LADDER, `the ladder ${badges.at(-1)} ms back`);
      assert.deepEqual(view.tob, NEW_TOB);
      assert.deepEqual(rewind.rewindTas.rows, [SECOND_PRINT, FIRST_PRINT].slice(-rewind.rewindTas.rows.length));
      assert.ok([1, 2].includes(rewind.rewindTas.rows.length) && rewind.rewindTas.rows.length <= printsShown,
        `${rewind.rewindTas.rows.length} prints ${badges.at(-1)} ms back, ${printsShown} a second later`);
      printsShown = rewind.rewindTas.rows.length;
    }
    // From live the first press asks for exactly one second before now,
    // when the window still showed the book after the change
    assert.equal(badges[0], 1000);
    assert.ok(badges.length >= 2, 'the first press already showed the book from before the change');
    console.log(`the book from before the change ${badges.at(-1)} ms back, after ${badges.length} presses`);

    assert.deepEqual(view.ladder, OLD_LADDER);
    assert.deepEqual(view.tob, OLD_TOB);
    assert.deepEqual(view.footer, { spread: 'Spread: $0.0200', updates: OLD_UPDATES });
    // Time & Sales lists the prints up to that moment; the live one is hidden
    assert.deepEqual(rewind.rewindTas, { hidden: false, rows: [FIRST_PRINT] });
    assert.deepEqual(rewind.liveTas, { hidden: true, rows: [SECOND_PRINT, FIRST_PRINT] });
    assert.equal(rewind.rewound, true);
    assert.equal(rewind.frame, 'solid');
    assert.equal(rewind.badge.visibility, 'visible');
    assert.match(rewind.badge.text, /^REWIND −\d\d:\d\d\.\d$/);
    assert.equal(rewind.liveDisabled, false);
    assert.ok(Number(rewind.strip) < 0, `the strip at ${rewind.strip}`);
    await viewer.waitForTitle(REWIND_TITLE);
    // Still one connection, one session
    assert.equal(relay.upgradesTo(L2).length, 1);
  });

  suite.journey('Esc returns to live: the book after the change, no frame, no badge, the title unmarked', async () => {
    await viewer.session.keys(Keys.ESCAPE);
    const view = await viewer.waitForView((v) => v.footer.updates === NEW_UPDATES, 'the live book again');
    assert.deepEqual(view.ladder, NEW_LADDER);
    assert.deepEqual(view.tob, NEW_TOB);
    assert.deepEqual(view.tas, [SECOND_PRINT, FIRST_PRINT]);
    const rewind = await readRewind();
    assertLiveStrip(rewind);
    assert.deepEqual(rewind.liveTas.rows, [SECOND_PRINT, FIRST_PRINT]);
    await viewer.waitForTitle(LIVE_TITLE);
    assert.equal(relay.upgradesTo(L2).length, 1);
  });

  suite.journey('Save writes the session; the relay simulator replays it to the same ladder and prints', async () => {
    await viewer.session.click('#rewind-save');
    const note = (await waitFor(async () => {
      const text = (await readRewind()).note;
      return text !== '' ? text : null;
    }, WAIT_MS, 'the note of the save'));
    const saved = note.match(/^Saved (\d+) frames to (\/.+)$/);
    assert.ok(saved, `the note reads "${note}"`);
    const frames = Number(saved[1]);
    savedPath = saved[2];

    // The file, where recordings go, named after the symbol and the time
    // (the suite gives the program XDG_DATA_HOME inside its temporary home)
    assert.equal(dirname(savedPath), join(home, '.local', 'share', 'vellmarch', 'tessival', 'recordings'));
    assert.match(savedPath, /\/ABAT-\d{8}-\d{6}\.jsonl$/);
    assert.ok(existsSync(savedPath), `${savedPath} exists`);
    const lines = readFileSync(savedPath, 'utf8').split('\n');
    assert.equal(lines.pop(), '', 'the file ends with a newline');
    assert.ok('format' in JSON.parse(lines[0]), `the first line names the format: ${lines[0]}`);
    const recorded = lines.slice(1).map((line) => JSON.parse(line));
    assert.equal(recorded.length, frames, 'one line per frame after the format line');
    recorded.forEach((frame, i) => assert.ok(i === 0 || frame.t_ms >= recorded[i - 1].t_ms, `t_ms in order at frame ${i}`));
    const messages = recorded.map((frame) => JSON.parse(frame.text));
    assert.deepEqual(messages.filter((m) => m.type === 'trade').map((m) => [m.time, m.price, m.size, m.exchange]),
      [['09:30:00.100', 6.1, 100, 'NSDQ'], ['09:30:05.000', 6.12, 300, 'ARCA']]);
    // In the order they came, at the times they came: the relay sent the
    // change five seconds after the first print and the second print a
    // second after the change (the floor leaves room for a busy machine)
    const firstPrintAt = recorded[messages.findIndex((m) => m.type === 'trade')].t_ms;
    const secondPrintAt = recorded[messages.findLastIndex((m) => m.type === 'trade')].t_ms;
    const changeAt = recorded[messages.findLastIndex((m) => m.type === 'depth')].t_ms;
    assert.deepEqual(messages.findLast((m) => m.type === 'depth'),
      { type: 'depth', position: 0, operation: 1, side: 'bid', price: 6.11, size: 700, exchange: 'NSDQ' });
    assert.ok(changeAt - firstPrintAt >= 2500, `the change ${changeAt - firstPrintAt} ms after the first print`);
    assert.ok(secondPrintAt > changeAt, `the second print ${secondPrintAt - changeAt} ms after the change`);

    // The replay on a relay of its own; the trader disconnects, points the
    // settings at it and connects again
    const replay = await suite.relay({ args: ['--replay', savedPath, '--speed', '4'] });
    await viewer.session.click('#connect-btn');
    await viewer.waitForView((v) => v.statusText === 'Disconnected', 'the disconnect');
    await viewer.session.click('#settings-btn');
    await viewer.waitForView((v) => v.settings.shown && v.settings.remote === relay.url(L2), 'the settings dialog');
    await viewer.session.clear('#settings-remote');
    await viewer.session.type('#settings-remote', replay.url(L2));
    await viewer.session.click('#settings-save');
    await viewer.waitForView((v) => !v.settings.shown, 'the dialog to close');
    await viewer.session.clear('#symbol-input');
    await viewer.session.type('#symbol-input', `ABAT${Keys.ENTER}`);

    const upgrade = await replay.waitForUpgrade(L2, 1);
    assert.deepEqual([upgrade.target, upgrade.status], [L2, 101]);
    await replay.waitForLine(new RegExp(`replay ended: ${frames} of ${frames} frames sent$`));
    const view = await viewer.waitForView((v) => v.footer.updates === NEW_UPDATES && v.tas.length === 2,
      'the replayed book and prints');
    assert.deepEqual(view.ladder, liveView.ladder);
    assert.deepEqual(view.ladder, NEW_LADDER);
    assert.deepEqual(view.tob, liveView.tob);
    assert.deepEqual(view.tas, liveView.tas);
    assert.deepEqual(view.footer, liveView.footer);
    await viewer.waitForTitle(LIVE_TITLE);
    // The live relay saw no other connection
    assert.equal(relay.upgradesTo(L2).length, 1);
  });
});
