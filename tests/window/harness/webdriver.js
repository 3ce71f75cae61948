// A small W3C WebDriver client for WebKitWebDriver, on node's own fetch.
//
// WebDriver.start runs the server on a free loopback port with the
// environment the program should see (DISPLAY, HOME, ...); newSession
// starts the program as the session's browser and waits until its page has
// loaded with the bridge in place.
import { spawn } from 'node:child_process';
import { childrenOf, executableOf, freePort, stopGroup, waitFor } from './processes.js';

// The key under which the protocol carries an element reference.
const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

// Key values of the protocol's special keys.
export const Keys = Object.freeze({ CONTROL: '\uE009', ENTER: '\uE007', ESCAPE: '\uE00C' });

export class WebDriverError extends Error {
  constructor(error, message) {
    super(`${error}: ${message}`);
    this.error = error;
  }
}

export class WebDriver {
  static async start(env) {
    const port = await freePort();
    const server = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true,  // its own process group, so stop() ends the program and WebKit's processes too
    });
    const driver = new WebDriver(server, `http://127.0.0.1:${port}`);
    try {
      await waitFor(() => driver.ready(), 10000, 'WebKitWebDriver');
    } catch (error) {
      await driver.stop();
      throw error;
    }
    return driver;
  }

  constructor(server, base) {
    this.server = server;
    this.base = base;
    this.output = '';
    server.stdout.on('data', (chunk) => { this.output += chunk; });
    server.stderr.on('data', (chunk) => { this.output += chunk; });
  }

  async ready() {
    try {
      const response = await fetch(`${this.base}/status`);
      return response.ok;
    } catch {
      return false;
    }
  }

  async request(method, path, body) {
    const response = await fetch(`${this.base}${path}`, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const reply = await response.json();
    if (reply.value && typeof reply.value === 'object' && 'error' in reply.value) {
      throw new WebDriverError(reply.value.error, reply.value.message);
    }
    return reply.value;
  }

  // Starts `binary` with `args`; resolves once its page is ready.
  async newSession({ binary, args = [], pageLoadMs = 3000, scriptMs = 20000 }) {
    const value = await this.request('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary, args },
          timeouts: { pageLoad: pageLoadMs, script: scriptMs },
        },
      },
    });
    const session = new Session(this, value.sessionId, value.capabilities);
    session.pid = this.programPid(binary);
    await waitFor(
      () => session.execute("return document.readyState === 'complete' && typeof window.tessival === 'object'"),
      10000, 'the page and its bridge');
    return session;
  }

  // The program the server started (its only child running `binary`).
  programPid(binary) {
    return childrenOf(this.server.pid).find((pid) => executableOf(pid) === binary) ?? null;
  }

  async stop() {
    await stopGroup(this.server);
  }
}

export class Session {
  constructor(driver, id, capabilities) {
    this.driver = driver;
    this.id = id;
    this.capabilities = capabilities;
    this.pid = null;
  }

  command(method, path, body) {
    return this.driver.request(method, `/session/${this.id}${path}`, body);
  }

  url() { return this.command('GET', '/url'); }
  title() { return this.command('GET', '/title'); }
  navigate(url) { return this.command('POST', '/url', { url }); }
  screenshot() { return this.command('GET', '/screenshot'); }
  delete() { return this.driver.request('DELETE', `/session/${this.id}`); }

  // Elements, found by CSS selector, and what a user does to them.
  async element(selector) {
    const found = await this.command('POST', '/element', { using: 'css selector', value: selector });
    return found[ELEMENT_KEY];
  }
  async click(selector) {
    return this.command('POST', `/element/${await this.element(selector)}/click`, {});
  }
  async clear(selector) {
    return this.command('POST', `/element/${await this.element(selector)}/clear`, {});
  }
  async type(selector, text) {
    return this.command('POST', `/element/${await this.element(selector)}/value`, { text });
  }

  // Input sources: keys go to the focused element, the pointer to the
  // viewport or to an element (offsets from its centre).
  async keys(...values) {
    const actions = [];
    for (const value of values) {
      const chord = Array.isArray(value) ? value : [value];
      for (const key of chord) actions.push({ type: 'keyDown', value: key });
      for (const key of [...chord].reverse()) actions.push({ type: 'keyUp', value: key });
    }
    await this.command('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  }
  async clickAt(selector, x, y = 0) {
    const origin = { [ELEMENT_KEY]: await this.element(selector) };
    await this.command('POST', '/actions', {
      actions: [{
        type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin, x, y },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerUp', button: 0 },
        ],
      }],
    });
  }

  // Runs a function body in the page; `arguments` holds args.
  execute(body, args = []) { return this.command('POST', '/execute/sync', { script: body, args }); }

  // Runs an async function body in the page and returns what it resolves with.
  executeAsync(body, args = []) {
    const script = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.prototype.slice.call(arguments, 0, -1))
        .then((value) => done({ value }), (error) => done({ thrown: String(error) }));`;
    return this.command('POST', '/execute/async', { script, args }).then((outcome) => {
      if ('thrown' in outcome) throw new Error(`page script threw ${outcome.thrown}`);
      return outcome.value;
    });
  }
}
