// The real program under Xvfb, driven through WebKitWebDriver: it starts
// with a private HOME and relay URLs on an unused loopback port, shows the
// embedded page under its content-security policy, answers commands and
// delivers events through the real bridge, keeps to its own origin, and
// ends when its window closes.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { startDisplay } from './harness/display.js';
import { commandName, freePort, isRunning, processTree, waitFor } from './harness/processes.js';
import { WebDriver } from './harness/webdriver.js';

const BINARY = process.env.TESSIVAL_BINARY;
const UI_DIR = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'ui');
// The page's script the program embeds: the bundle of its build tree
// (build/<preset>/ui/main.js beside build/<preset>/app/shell/tessival)
const PAGE_SCRIPT = process.env.TESSIVAL_PAGE_SCRIPT ?? (BINARY && join(dirname(BINARY), '..', '..', 'ui', 'main.js'));
const APP_URL = 'tessival://app/index.html';
const POLICY = "default-src 'self'; style-src 'self' 'unsafe-inline';";

describe('the tessival window', () => {
  let display;
  let home;
  let driver;
  let unusedPort;

  before(async () => {
    assert.ok(BINARY, 'TESSIVAL_BINARY names the program to test');
    display = await startDisplay();
    home = mkdtempSync(join(tmpdir(), 'tessival-window-'));
    unusedPort = await freePort();
    driver = await WebDriver.start({ ...process.env, DISPLAY: display.name, HOME: home, NO_COLOR: '1' });
  });

  after(async () => {
    await driver?.stop();
    await display?.stop();
    if (home) rmSync(home, { recursive: true, force: true });
  });

  const programArgs = () => [
    '--remote', `ws://127.0.0.1:${unusedPort}/api/ws/l2`,
    '--luld-ws-url', `ws://127.0.0.1:${unusedPort}/api/ws/luld`,
  ];

  describe('one session', () => {
    let session;

    before(async () => {
      session = await driver.newSession({ binary: BINARY, args: programArgs() });
    });

    after(async () => {
      // The server keeps a session whose program has ended until it is deleted
      await session?.delete().catch(() => {});
    });

    test('logs its start line with the shell name', () => {
      assert.match(driver.output, /INFO tessival_gui: Starting Tessival GUI \(WebKitGTK\)/);
    });

    test('shows the page of the embedded assets, titled vmL2', async () => {
      assert.equal(await session.url(), APP_URL);
      assert.equal(await session.title(), 'vmL2');
      assert.equal(session.capabilities.browserName, 'tessival');
    });

    test('serves every page file with its content type and the policy header', async () => {
      const files = [
        ['/index.html', join(UI_DIR, 'index.html'), 'text/html'],
        ['/styles.css', join(UI_DIR, 'styles.css'), 'text/css'],
        ['/main.js', PAGE_SCRIPT, 'text/javascript'],
      ];
      const answers = await session.executeAsync(`
        return Promise.all(args[0].map(async ([path]) => {
          const response = await fetch(path);
          return { status: response.status, type: response.headers.get('content-type'),
                   policy: response.headers.get('content-security-policy'), body: await response.text() };
        }));`, [files]);
      files.forEach(([path, file, type], i) => {
        assert.equal(answers[i].status, 200, path);
        assert.equal(answers[i].type, type, path);
        assert.equal(answers[i].policy, POLICY, path);
        assert.equal(answers[i].body, readFileSync(file, 'utf8'), path);
      });
    });

    test('answers unknown paths with 404 under the same policy', async () => {
      const paths = ['/missing.js', '/', '/icons/32x32.png', '/index.html/', '/INDEX.HTML'];
      const answers = await session.executeAsync(`
        return Promise.all(args[0].map(async (path) => {
          const response = await fetch(path);
          return { status: response.status, policy: response.headers.get('content-security-policy') };
        }));`, [paths]);
      paths.forEach((path, i) => assert.deepEqual(answers[i], { status: 404, policy: POLICY }, path));
    });

    test('enforces the policy on the document: no inline script, no eval', async () => {
      const outcome = await session.executeAsync(`
        const violations = [];
        document.addEventListener('securitypolicyviolation', (event) =>
          violations.push({ directive: event.violatedDirective, policy: event.originalPolicy }));
        const inline = document.createElement('script');
        inline.textContent = 'window.__inlineRan = true;';
        document.body.appendChild(inline);
        let evalOutcome = 'ran';
        try { eval('1'); } catch (error) { evalOutcome = error.name; }
        await new Promise((resolve) => setTimeout(resolve, 100));
        return { inlineRan: window.__inlineRan === true, evalOutcome, violations };`);
      assert.equal(outcome.inlineRan, false);
      assert.equal(outcome.evalOutcome, 'EvalError');
      assert.ok(outcome.violations.length >= 2);
      for (const violation of outcome.violations) assert.equal(violation.policy, POLICY);
    });

    test('get_state answers through the bridge with the start-up state, keys in order', async () => {
      const state = await session.executeAsync(`
        const result = await window.tessival.invoke('get_state', {});
        return { keys: Object.keys(result), result };`);
      assert.deepEqual(state.keys,
        ['symbol', 'connected', 'depth', 'ibkr_rows', 'company_info', 'stats_visible', 'always_on_top']);
      assert.deepEqual(state.result, {
        symbol: null, connected: false, depth: 15, ibkr_rows: 10, company_info: null,
        stats_visible: true, always_on_top: false,
      });
    });

    test('get_settings reports the URLs of the command line', async () => {
      const settings = await session.executeAsync("return window.tessival.invoke('get_settings', {});");
      assert.deepEqual(settings, {
        remote: `ws://127.0.0.1:${unusedPort}/api/ws/l2`,
        api_key: '',
        luld_ws_url: `ws://127.0.0.1:${unusedPort}/api/ws/luld`,
      });
    });

    test('a failing command rejects with an Error carrying its text', async () => {
      const failures = await session.executeAsync(`
        const outcome = (call) => call.then(() => 'resolved',
          (error) => ({ isError: error instanceof Error, message: error.message }));
        return {
          unknown: await outcome(window.tessival.invoke('no_such_command', {})),
          badArgument: await outcome(window.tessival.invoke('set_depth', { depth: -1 })),
          blankSymbol: await outcome(window.tessival.invoke('connect', { symbol: '   ', depth: 15 })),
        };`);
      assert.equal(failures.unknown.isError, true);
      assert.match(failures.unknown.message, /no_such_command/);
      assert.equal(failures.badArgument.isError, true);
      assert.match(failures.badArgument.message, /depth/);
      assert.match(failures.badArgument.message, /set_depth/);
      assert.deepEqual(failures.blankSymbol, { isError: true, message: 'Symbol cannot be empty' });
    });

    test('events from the back end reach the listeners on the page', async () => {
      const event = await session.executeAsync(`
        const received = new Promise((resolve) => window.tessival.listen('connection-status', resolve));
        await window.tessival.invoke('disconnect', {});
        return received;`);
      assert.deepEqual(event, { connected: false, symbol: null, ibkr_rows: 10 });
    });

    test('the window process loads no GL driver; its web process gets its EGL driver back', () => {
      const glDriver = /\/(swrast_dri|libLLVM|libEGL_mesa|libGLX_mesa)[^/]*$/m;
      const maps = (pid) => readFileSync(`/proc/${pid}/maps`, 'utf8');
      assert.doesNotMatch(maps(session.pid), glDriver);
      const webProcess = processTree(session.pid).find((pid) => commandName(pid).startsWith('WebKitWebProces'));
      assert.ok(webProcess, 'the web process runs under the program');
      // WebKit's web process ends at once without an EGL display
      assert.match(maps(webProcess), /\/libEGL_mesa[^/]*$/m);
      assert.ok(isRunning(webProcess));
    });

    test('the bridge cannot be replaced by the page', async () => {
      const kept = await session.execute(`
        const original = window.tessival;
        try { window.tessival = { invoke() {} }; } catch (error) { /* strict code throws */ }
        return window.tessival === original && Object.isFrozen(original);`);
      assert.equal(kept, true);
    });

    test('refuses to navigate to another origin', async () => {
      const elsewhere = `http://127.0.0.1:${unusedPort}/`;
      // A refused navigation never finishes loading: the pageLoad timeout ends the wait
      await session.navigate(elsewhere).catch(() => {});
      assert.equal(await session.url(), APP_URL);

      await session.execute('window.location.href = arguments[0];', [elsewhere + 'by-script']);
      await new Promise((resolve) => setTimeout(resolve, 500));
      assert.equal(await session.url(), APP_URL);
      assert.equal(await session.execute("return typeof window.tessival.invoke;"), 'function');
    });

    test('opens no other window and loads no other origin in a frame', async () => {
      const outcome = await session.executeAsync(`
        const opened = window.open(args[0], '_blank');
        const violations = [];
        document.addEventListener('securitypolicyviolation', (event) => violations.push(event.blockedURI));
        const frame = document.createElement('iframe');
        frame.src = args[0];
        document.body.appendChild(frame);
        await new Promise((resolve) => setTimeout(resolve, 500));
        frame.remove();
        return { opened: opened === null, violations };`, [`http://127.0.0.1:${unusedPort}/framed`]);
      assert.equal(outcome.opened, true);
      assert.ok(outcome.violations.some((uri) => uri.startsWith(`http://127.0.0.1:${unusedPort}`)),
        JSON.stringify(outcome.violations));
      const handles = await session.command('GET', '/window/handles');
      assert.equal(handles.length, 1);
    });

    test('the bridge object exists in the top frame only', async () => {
      const inFrame = await session.executeAsync(`
        const frame = document.createElement('iframe');
        frame.src = 'tessival://app/index.html';
        const loaded = new Promise((resolve) => frame.addEventListener('load', resolve));
        document.body.appendChild(frame);
        await loaded;
        const type = typeof frame.contentWindow.tessival;
        frame.remove();
        return type;`);
      assert.equal(inFrame, 'undefined');
    });

    test('closing the window ends the program', async () => {
      assert.ok(session.pid, 'the program runs under the WebDriver server');
      // The page goes away with the window before it could reply, so the
      // call is made a moment after this script has returned
      await session.execute("setTimeout(() => window.tessival.invoke('close_window', {}), 100); return true;");
      await waitFor(() => !isRunning(session.pid), 10000, 'the program to end');
    });
  });

  test('ending the WebDriver session ends the program', async () => {
    const session = await driver.newSession({ binary: BINARY, args: programArgs() });
    assert.ok(isRunning(session.pid));
    await session.delete();
    await waitFor(() => !isRunning(session.pid), 10000, 'the program to end');
  });
});
