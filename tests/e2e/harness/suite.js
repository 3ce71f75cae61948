// What every journey file needs: the programs under test (from the
// environment ctest sets), a private X display, a launch of the program with
// its own temporary HOME, relay simulators, and `journey`, a test that keeps
// a screenshot and the logs when it fails.
//
// Every process started here is stopped by its process group in `stopAll`,
// whatever happened before.
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { startDisplay } from '../../window/harness/display.js';
import { WebDriver } from '../../window/harness/webdriver.js';
import { Relay } from './relay.js';
import { Viewer } from './viewer.js';

export const BINARY = process.env.TESSIVAL_BINARY;
export const RELAY_SIM = process.env.TESSIVAL_RELAY_SIM;
export const ARTIFACTS = process.env.TESSIVAL_E2E_ARTIFACTS ?? join(tmpdir(), 'tessival-e2e-artifacts');
export const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures');

export function fixture(name) {
  return join(FIXTURES, name);
}

// The settings file of a HOME, as the program reads and writes it.
export function settingsPath(home) {
  return join(home, '.config', 'vellmarch', 'tessival-gui.json');
}

export function readSettings(home) {
  const path = settingsPath(home);
  return { text: readFileSync(path, 'utf8'), mode: statSync(path).mode & 0o777 };
}

export class Suite {
  constructor(name) {
    this.name = name;
    this.display = null;
    this.homes = [];
    this.drivers = [];
    this.viewers = [];
    this.relays = [];
  }

  async start() {
    if (!BINARY || !RELAY_SIM) throw new Error('TESSIVAL_BINARY and TESSIVAL_RELAY_SIM name the programs to test');
    rmSync(join(ARTIFACTS, this.name), { recursive: true, force: true });  // a previous run's failures
    this.display = await startDisplay();
  }

  // A temporary HOME, with a settings file when `settingsText` is given.
  home(settingsText) {
    const home = mkdtempSync(join(tmpdir(), 'tessival-e2e-home-'));
    this.homes.push(home);
    if (settingsText !== undefined) {
      mkdirSync(dirname(settingsPath(home)), { recursive: true });
      writeFileSync(settingsPath(home), settingsText);
      chmodSync(settingsPath(home), 0o600);
    }
    return home;
  }

  // The program with `args`, HOME `home` (its data directory inside it),
  // under its own WebDriver server; `env` adds to its environment.
  async launch({ home, args, env = {} }) {
    const driver = await WebDriver.start({ ...process.env, DISPLAY: this.display.name, HOME: home,
      XDG_DATA_HOME: join(home, '.local', 'share'), NO_COLOR: '1', ...env });
    this.drivers.push(driver);
    const viewer = await Viewer.launch({ driver, display: this.display, binary: BINARY, args });
    this.viewers.push(viewer);
    return viewer;
  }

  async relay({ port = 0, args = [] } = {}) {
    const relay = await Relay.start({ binary: RELAY_SIM, port, args });
    this.relays.push(relay);
    return relay;
  }

  // A test whose failure leaves a screenshot, the program's log, its last
  // view and the relays' logs under ARTIFACTS.
  journey(name, body) {
    test(name, async () => {
      try {
        await body();
      } catch (error) {
        await this.saveArtifacts(name, error);
        throw error;
      }
    });
  }

  async saveArtifacts(journeyName, error) {
    const directory = join(ARTIFACTS, this.name);
    const base = journeyName.replace(/[^A-Za-z0-9._-]+/g, '-');
    mkdirSync(directory, { recursive: true });
    writeFileSync(join(directory, `${base}.error.txt`), String(error?.stack ?? error));
    await this.viewers.at(-1)?.saveArtifacts(directory, base);
    this.relays.forEach((relay, i) => writeFileSync(join(directory, `${base}.relay-${i + 1}.log`), relay.output));
  }

  async stopAll() {
    for (const viewer of this.viewers) await viewer.close();
    for (const driver of this.drivers) await driver.stop();
    for (const relay of this.relays) await relay.stop();
    await this.display?.stop();
    for (const home of this.homes) rmSync(home, { recursive: true, force: true });
  }
}
