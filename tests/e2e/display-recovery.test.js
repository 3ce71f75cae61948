// The window recovers whole, in the real program: on a quiet symbol (a book,
// one print, then nothing) a page reload and a new web process show the book,
// the print and the figures at once, from what the back end holds; a killed
// web process is replaced, the badge says "Display restarted" and one WARN
// says why; a page that keeps dying is left dead under the shell's notice
// while the program goes on, its alerts still reaching the desktop. From a
// command-line start and from the symbol field.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe } from 'node:test';
import { childrenOf, freePort, isRunning, waitFor } from '../window/harness/processes.js';
import { Keys } from '../window/harness/webdriver.js';
import { SessionBus } from './harness/session-bus.js';
import { ARTIFACTS, Suite, fixture } from './harness/suite.js';
import { WAIT_MS } from './harness/viewer.js';

const L2 = '/api/ws/l2';

// The window's size as it opens, as the shell sets it.
const WINDOW_CONFIG = readFileSync(new URL('../../app/shell/include/tessival/shell/window_config.hpp', import.meta.url), 'utf8');
const windowConstant = (name) => Number(WINDOW_CONFIG.match(new RegExp(`\\b${name} = (\\d+);`))[1]);
const WINDOW_SIZE = { width: windowConstant('kInitialWidth'), height: windowConstant('kInitialHeight') };

// The program's web process (its one WebKitWebProcess child; the kernel cuts
// the name to 15 characters), or null.
function webProcessOf(programPid) {
  return childrenOf(programPid).find((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProc') && isRunning(pid);
    } catch {
      return false;
    }
  }) ?? null;
}

// The quiet book as the window shows it: its ladder, its one print, its figures.
const showsQuietBook = (v) => v.statusText === 'QQQ' && v.ladder.length >= 3 && v.tas.length === 1
  && v.tas[0].cells.join(' ') === '10:02:03.456 7.43 700 NSDQ' && v.tob.bid !== '--' && v.stats.vwap.text !== '--';

// What a page that loaded again must show at once, as the first page did.
function sameStream(before, after) {
  assert.deepEqual(after.ladder, before.ladder);
  assert.deepEqual(after.tas, before.tas);
  assert.deepEqual(after.tob, before.tob);
  assert.deepEqual(after.stats, before.stats);
  assert.deepEqual(after.footer, before.footer);
  assert.equal(after.company, before.company);
}

// The screen as the X server shows it (WebDriver sees only the page, not
// the shell's notice, and loses its session with the page's web process):
// width, height and RGB bytes. The window opens at the screen's top left.
function screen(display) {
  const ppm = execFileSync('import', ['-display', display, '-window', 'root', '-depth', '8', 'ppm:-'],
    { maxBuffer: 64 * 1024 * 1024 });
  const header = ppm.toString('latin1', 0, 64).match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
  return { width: Number(header[1]), height: Number(header[2]), pixels: ppm.subarray(header[0].length) };
}

function pixelAt(shot, x, y) {
  const i = (y * shot.width + x) * 3;
  return shot.pixels.readUIntBE(i, 3);
}

// The share of the window's pixels in the notice's colour (#141414).
function noticeShare(shot) {
  let notice = 0;
  for (let y = 0; y < WINDOW_SIZE.height; y++) {
    for (let x = 0; x < WINDOW_SIZE.width; x++) if (pixelAt(shot, x, y) === 0x141414) notice++;
  }
  return notice / (WINDOW_SIZE.width * WINDOW_SIZE.height);
}

// Whether the window below its tool bar (`below`, in page pixels: the
// company line, figures, ladder, Time & Sales, footer) shows exactly what it
// showed in `before`. The tool bar's badge moves on by itself (the book's
// age, "Display restarted").
function sameBelowToolBar(before, now, below) {
  for (let y = Math.ceil(below); y < WINDOW_SIZE.height; y++) {
    for (let x = 0; x < WINDOW_SIZE.width; x++) {
      if (pixelAt(before, x, y) !== pixelAt(now, x, y)) return false;
    }
  }
  return true;
}

// Keeps screens of a failed comparison beside the journey's other artifacts.
function keepScreens(suiteName, screens) {
  const directory = join(ARTIFACTS, suiteName);
  mkdirSync(directory, { recursive: true });
  for (const [name, shot] of Object.entries(screens)) {
    if (shot === null) continue;
    const header = Buffer.from(`P6\n${shot.width} ${shot.height}\n255\n`, 'latin1');
    writeFileSync(join(directory, `screen-${name}.ppm`), Buffer.concat([header, shot.pixels]));
  }
}

// A new web process after `previous`, once its page has drawn (the notice gone).
async function nextDrawnPage(viewer, display, previous, what) {
  const pid = await waitFor(() => {
    const found = webProcessOf(viewer.pid);
    return found !== null && found !== previous ? found : null;
  }, WAIT_MS, what);
  await waitFor(() => noticeShare(screen(display)) < 0.5, WAIT_MS, `${what} to draw its page`);
  return pid;
}

// Kills the page's web process, and each new one once its page has drawn,
// until the shell gives the display up ("3 times within 10 s"); at most
// three kills. Each waits for the page before it to be drawn: a web process
// killed before it has told the program its pid takes the whole program
// down inside WebKit's process launcher.
async function killUntilGivenUp(viewer, display) {
  const givenUp = /WARN tessival_gui: The page's web process ended \(crashed\), 3 times within 10 s: the display is not started again/;
  let pid = webProcessOf(viewer.pid);
  for (let kills = 1; ; kills++) {
    process.kill(pid, 'SIGKILL');
    const newProcess = () => {
      const found = webProcessOf(viewer.pid);
      return found !== null && found !== pid;
    };
    await waitFor(() => givenUp.test(viewer.log()) || newProcess(), WAIT_MS, 'the display given up or a new web process');
    if (givenUp.test(viewer.log())) return;
    assert.ok(kills < 3, 'three kills within 10 s and the display was started again');
    pid = await nextDrawnPage(viewer, display, pid, `web process ${kills + 1}`);
  }
}

for (const start of ['command line', 'symbol field']) {
  describe(`the window recovers whole, a stream started from the ${start}`, () => {
    const suite = new Suite(`display-recovery-${start.replace(' ', '-')}`);
    let viewer;
    let shown;

    before(async () => {
      await suite.start();
      const relay = await suite.relay({ args: ['--script', fixture('quiet-book.script')] });
      const urls = ['--remote', relay.url(L2)];
      viewer = await suite.launch({ home: suite.home(), args: start === 'command line' ? ['QQQ', ...urls] : urls });
      if (start === 'symbol field') {
        await viewer.waitForView((v) => v.statusText === 'Disconnected', 'the page');
        await viewer.session.type('#symbol-input', `QQQ${Keys.ENTER}`);
      }
      shown = await viewer.waitForView(showsQuietBook, 'the quiet book, its print and figures');
    });

    after(() => suite.stopAll());

    suite.journey('a reload on a quiet symbol shows the book, the print and the figures at once', async () => {
      await viewer.session.execute('window.__beforeReload = true; setTimeout(() => location.reload(), 0)');
      await waitFor(() => viewer.session.execute(
        'return window.__beforeReload === undefined && document.readyState === "complete" && !!window.tessival')
        .catch(() => false), WAIT_MS, 'the page to load again');
      sameStream(shown, await viewer.waitForView(showsQuietBook, 'the quiet book after the reload'));
    });

    suite.journey('a killed web process is replaced: the same window, "Display restarted", one WARN', async () => {
      const below = await viewer.session.execute('return document.getElementById("toolbar").getBoundingClientRect().bottom');
      const before = screen(suite.display.name);
      const killed = webProcessOf(viewer.pid);
      const killedAt = Date.now();
      process.kill(killed, 'SIGKILL');
      await nextDrawnPage(viewer, suite.display.name, killed, 'a new web process');
      console.log(`the new page drawn ${Date.now() - killedAt} ms after the kill`);
      // The book, the print and the figures as before, from the back end: the relay sends nothing more.
      let now = null;
      try {
        await waitFor(() => sameBelowToolBar(before, now = screen(suite.display.name), below), WAIT_MS,
          'the window as it was before the kill');
      } catch (error) {
        keepScreens(suite.name, { before, now });
        throw error;
      }
      await viewer.waitForLog(/WARN tessival_gui: The page's web process ended \(crashed\): loading the page again/);
      assert.equal(viewer.log().match(/web process ended/g).length, 1);
    });

    suite.journey('a page killed three times within 10 s is left under "The display keeps stopping"; the program goes on', async () => {
      // The kill before this journey may be one of the three.
      await killUntilGivenUp(viewer, suite.display.name);
      const ends = [...viewer.log().matchAll(/^(\S+) +WARN tessival_gui: The page's web process ended/gm)].map((m) => Date.parse(m[1]));
      assert.ok(ends.length >= 3);
      assert.ok(ends.at(-1) - ends.at(-3) <= 10000, `the last three ends within 10 s: ${ends}`);
      await waitFor(() => noticeShare(screen(suite.display.name)) > 0.9, WAIT_MS, 'the notice over the whole window');
      assert.equal(webProcessOf(viewer.pid), null);
      assert.ok(viewer.isRunning());
    });
  });
}

describe('a display given up: the back end goes on and its alerts still reach the desktop', () => {
  const suite = new Suite('display-recovery-alerts');
  let bus;
  let service;
  let viewer;
  let relay;
  let port;

  before(async () => {
    await suite.start();
    bus = await SessionBus.start();
    service = await bus.notificationService();
    port = await freePort();
    relay = await suite.relay({ port, args: ['--script', fixture('alerts-book.script')] });
    viewer = await suite.launch({
      home: suite.home(), args: ['AAA', '--remote', relay.url(L2)], env: { DBUS_SESSION_BUS_ADDRESS: bus.address },
    });
    await viewer.waitForView((v) => v.statusText === 'AAA' && v.ladder.length === 3, 'AAA\'s book');
    await viewer.invoke('set_alert_rules', { rules: [{
      id: 'r1', symbol: 'AAA', kind: 'price', enabled: true, one_shot: false, level: 30.2, direction: 'at_or_above',
    }] });
  });

  after(async () => {
    await suite.stopAll();
    await bus?.stop();
  });

  suite.journey('three kills within 10 s, then a print through the rule\'s level: a desktop notification', async () => {
    await killUntilGivenUp(viewer, suite.display.name);
    await waitFor(() => noticeShare(screen(suite.display.name)) > 0.9, WAIT_MS, 'the notice over the whole window');
    assert.equal(webProcessOf(viewer.pid), null);
    assert.deepEqual(service.notifications(), []);
    // The relay goes and one that trades through 30.20 takes its port: the back end reconnects by itself.
    await relay.kill();
    relay = await suite.relay({ port, args: ['--script', fixture('alerts-crossing.script')] });
    const [first] = await service.waitForNotifications(1, WAIT_MS);
    assert.equal(first.summary, 'AAA 30.20 \u2265 30.20');
    assert.match(viewer.log(), /INFO tessival_gui: Alert: AAA 30\.20 \u2265 30\.20/);
    assert.ok(viewer.isRunning());
  });
});
