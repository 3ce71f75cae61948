// Opens the page in Debian's headless Chromium with the stand-in bridge, one
// fresh browser context per test, and collects what the page reports:
// console messages, uncaught errors, alerts and policy violations.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { chromium } from 'playwright-core';
import { installBridgeStub } from './bridge-stub.js';
import { startPageServer } from './server.js';
import { alertRulesPayload, displayOptionsPayload, feedStatePayload, statePayload, settingsPayload, viewPayload } from './payloads.js';

// What the page asks the back end for at every load, in this order.
export const INIT_COMMANDS = ['get_present', 'get_state', 'get_display_options', 'get_feed_state', 'get_view'];

export const CHROMIUM_PATH = process.env.TESSIVAL_CHROMIUM ?? '/usr/bin/chromium';

// Playwright itself adds --headless and a fresh, empty --user-data-dir.
const CHROMIUM_FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// The window's initial and minimum inner sizes, as the shell sets them.
const WINDOW_CONFIG = readFileSync(new URL('../../../app/shell/include/tessival/shell/window_config.hpp', import.meta.url), 'utf8');
const windowConstant = (name) => Number(WINDOW_CONFIG.match(new RegExp(`\\b${name} = (\\d+);`))[1]);
export const WINDOW_SIZE = { width: windowConstant('kInitialWidth'), height: windowConstant('kInitialHeight') };
export const MINIMUM_WINDOW_SIZE = { width: windowConstant('kMinimumWidth'), height: windowConstant('kMinimumHeight') };

export class PageSession {
  constructor(context, page) {
    this.context = context;
    this.page = page;
    this.consoleMessages = [];
    this.pageErrors = [];
    this.alerts = [];
    page.on('console', (message) => this.consoleMessages.push({ type: message.type(), text: message.text() }));
    page.on('pageerror', (error) => this.pageErrors.push(error.message));
    page.on('dialog', async (dialog) => {
      this.alerts.push({ type: dialog.type(), message: dialog.message() });
      await dialog.accept();
    });
  }

  calls(command) {
    return this.page.evaluate((name) => window.__stub.calls.filter((c) => name === undefined || c.command === name), command);
  }

  async commandNames() {
    return (await this.calls()).map((c) => c.command);
  }

  // events: [[name, payload], ...] reaching the page in one delivery. With
  // prints among them, returns once Time & Sales has drawn them.
  async deliver(events) {
    await this.page.evaluate((batch) => window.__stub.deliver(batch), events);
    if (events.some(([name]) => name === 'trade-update')) await this.printsDrawn();
  }

  async fire(name, payload) {
    const listeners = await this.page.evaluate(([eventName, eventPayload]) => window.__stub.fire(eventName, eventPayload), [name, payload]);
    if (name === 'trade-update') await this.printsDrawn();
    return listeners;
  }

  // Prints wait for Time & Sales' next draw (a paint budget) while the live
  // body is aria-busy; under the fake clock the test runs the clock itself.
  printsDrawn() {
    return this.page.waitForFunction(() => !document.getElementById('tas-body').hasAttribute('aria-busy'));
  }

  respond(command, response) {
    return this.page.evaluate(([name, answer]) => window.__stub.respond(name, answer), [command, response]);
  }

  settle(command, outcome) {
    return this.page.evaluate(([name, result]) => window.__stub.settle(name, result), [command, outcome]);
  }

  text(selector) {
    return this.page.locator(selector).evaluate((element) => element.textContent);
  }

  className(selector) {
    return this.page.locator(selector).evaluate((element) => element.className);
  }

  // Lets pending promise callbacks of the page run (works under the fake clock too).
  flush() {
    return this.page.evaluate(() => new Promise((resolve) => queueMicrotask(() => queueMicrotask(resolve))));
  }

  async violations() {
    return this.page.evaluate(() => window.__stub.violations);
  }

  async assertClean() {
    assert.deepEqual(this.pageErrors, [], 'uncaught errors in the page');
    assert.deepEqual(await this.violations(), [], 'content-security-policy violations');
    const policyMessages = this.consoleMessages.filter((m) => /Content Security Policy|Refused to/i.test(m.text));
    assert.deepEqual(policyMessages, [], 'policy messages on the console');
  }

  async close() {
    await this.context.close();
  }
}

// One browser and one page server per test file, shared by its tests.
export function pageSuite({ before, after }, { withCsp = true } = {}) {
  const shared = { browser: null, server: null };
  before(async () => {
    shared.server = await startPageServer({ withCsp });
    shared.browser = await chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: CHROMIUM_FLAGS });
  });
  after(async () => {
    await shared.browser?.close();
    await shared.server?.close();
  });

  // Opens the page for one test; the page is checked for policy violations
  // and uncaught errors and closed when the test ends.
  return async function openPage(t, options = {}) {
    const {
      state = statePayload(), settings = settingsPayload(), displayOptions = displayOptionsPayload(),
      feedState = feedStatePayload(), alertRules = alertRulesPayload(), view = viewPayload(), responses = {},
      fakeClock = false, viewport = WINDOW_SIZE, waitForInit = true, fragment = '',
    } = options;
    const context = await shared.browser.newContext({ viewport });
    context.setDefaultTimeout(5000);
    if (fakeClock) {
      // Time stands still until the test moves it with page.clock.runFor
      await context.clock.install({ time: 0 });
      await context.clock.pauseAt(1000);
    }
    await context.addInitScript(installBridgeStub, {
      responses: {
        get_state: { result: state }, get_settings: { result: settings },
        get_display_options: { result: displayOptions }, get_feed_state: { result: feedState },
        get_alert_rules: { result: alertRules }, get_view: { result: view }, ...responses,
      },
    });
    const page = await context.newPage();
    const session = new PageSession(context, page);
    t.after(async () => {
      try {
        await session.assertClean();
      } finally {
        await session.close();
      }
    });
    await page.goto(`${shared.server.origin}/index.html${fragment}`);
    if (waitForInit) await session.flush();
    return session;
  };
}
