// The real program in a WebDriver session, seen the way a trader sees it:
// `view()` reads every text, class and row of the window in one round trip,
// `waitForView` polls it until a condition holds (and reports the last view
// when it never does), `title()` reads the window title from the X server.
// What the user does goes through WebDriver input (clicks, typing, keys).
//
// `saveArtifacts` keeps a screenshot, the program's log and the last view of
// a failed journey for the people who read the failure.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { isRunning, waitFor } from '../../window/harness/processes.js';
import { windowTitles } from './x11.js';

export const WAIT_MS = 30000;

// Runs in the page: everything on screen that the journeys assert.
const READ_VIEW = `
  const byId = (id) => document.getElementById(id);
  const text = (id) => byId(id).textContent;
  const stat = (id) => ({ text: text(id), class: byId(id).className });
  const rows = (bodyId) => Array.from(byId(bodyId).rows, (row) => ({
    class: row.className,
    cells: Array.from(row.cells, (cell) => cell.textContent),
  }));
  return {
    symbol: byId('symbol-input').value,
    button: { text: text('connect-btn'), class: byId('connect-btn').className, disabled: byId('connect-btn').disabled },
    statusDot: byId('status-dot').className,
    statusText: text('status-text'),
    feedHealth: { state: byId('feed-health').dataset.state, text: text('feed-health') },
    ladderDimmed: {
      bodyClass: document.body.classList.contains('feed-reconnecting'),
      opacity: getComputedStyle(byId('book-container')).opacity,
    },
    depth: { slider: byId('depth-slider').value, value: text('depth-value') },
    checkboxes: { stats: byId('stats-checkbox').checked, aot: byId('aot-checkbox').checked, luld: byId('luld-checkbox').checked },
    company: text('company-info'),
    statsBar: byId('stats-bar').style.display,
    volumeBar: byId('volume-bar').style.display,
    stats: {
      pressure: stat('stat-pressure'), zscore: stat('stat-zscore'), delta: stat('stat-delta'),
      ticks: stat('stat-ticks'), vol: stat('stat-vol'), vwap: stat('stat-vwap'),
    },
    tob: { bid: text('tob-bid'), spread: text('tob-spread'), ask: text('tob-ask') },
    luld: { bar: byId('luld-bar').style.display, up: text('luld-up'), down: text('luld-down'), dot: byId('luld-dot').className },
    luldDistance: {
      up: text('luld-up-dist'), down: text('luld-down-dist'), near: byId('luld-bar').classList.contains('luld-near'),
      background: getComputedStyle(byId('luld-bar')).backgroundColor,
    },
    largeOrders: Array.from(document.querySelectorAll('#book-body td.size-large'),
      (cell) => ({ row: cell.parentElement.sectionRowIndex, column: cell.cellIndex, size: cell.textContent })),
    ladder: rows('book-body'),
    tas: rows('tas-body'),
    footer: { spread: text('spread-display'), updates: text('update-count') },
    settings: {
      shown: !byId('settings-overlay').classList.contains('hidden'),
      remote: byId('settings-remote').value,
      luld: byId('settings-luld').value,
      apiKey: byId('settings-apikey').value,
      focused: document.activeElement ? document.activeElement.id : null,
      remoteRefused: byId('settings-remote-refused').hidden ? '' : text('settings-remote-refused'),
      luldRefused: byId('settings-luld-refused').hidden ? '' : text('settings-luld-refused'),
    },
  };`;

export class Viewer {
  // Starts the program with `args`; `display` is the X display it runs on.
  static async launch({ driver, display, binary, args }) {
    const logStart = driver.output.length;
    const session = await driver.newSession({ binary, args });
    return new Viewer({ driver, display, session, logStart });
  }

  constructor({ driver, display, session, logStart }) {
    this.driver = driver;
    this.display = display;
    this.session = session;
    this.logStart = logStart;
    this.lastView = null;
  }

  get pid() {
    return this.session.pid;
  }

  // The program's standard output since it started.
  log() {
    return this.driver.output.slice(this.logStart);
  }

  async view() {
    this.lastView = await this.session.execute(READ_VIEW);
    return this.lastView;
  }

  async waitForView(condition, what, timeoutMs = WAIT_MS) {
    try {
      return await waitFor(async () => {
        const view = await this.view();
        return condition(view) ? view : null;
      }, timeoutMs, what);
    } catch (error) {
      error.message += `\nlast view: ${JSON.stringify(this.lastView, null, 1)}`;
      throw error;
    }
  }

  async title() {
    const titles = await windowTitles(this.display.name);
    return titles.length === 1 ? titles[0] : titles;
  }

  async waitForTitle(expected, timeoutMs = WAIT_MS) {
    return waitFor(async () => (await this.title()) === expected, timeoutMs,
      `the window title "${expected}" (it reads ${JSON.stringify(await this.title())})`);
  }

  async waitForLog(pattern, timeoutMs = WAIT_MS) {
    return waitFor(() => this.log().match(pattern), timeoutMs, `a program log line matching ${pattern}`);
  }

  // A command through the page's bridge, as the page itself calls it.
  invoke(command, args = {}) {
    return this.session.executeAsync('return window.tessival.invoke(args[0], args[1]);', [command, args]);
  }

  // Moves the keyboard focus off any input, as a click on the ladder would.
  async focusNothing() {
    await this.session.click('#tas-header');
  }

  isRunning() {
    return this.pid !== null && isRunning(this.pid);
  }

  // Files `directory`/`name`.*: the program's log, the last view, a screenshot.
  async saveArtifacts(directory, name) {
    mkdirSync(directory, { recursive: true });
    const base = join(directory, name);
    writeFileSync(`${base}.program.log`, this.log());
    if (this.lastView) writeFileSync(`${base}.view.json`, JSON.stringify(this.lastView, null, 2));
    try {
      const png = await this.session.screenshot();
      writeFileSync(`${base}.png`, Buffer.from(png, 'base64'));
    } catch (error) {
      writeFileSync(`${base}.screenshot-failed.txt`, String(error));
    }
  }

  async close() {
    await this.session.delete().catch(() => {});
  }
}
