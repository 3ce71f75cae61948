// The relay simulator as a child process on a loopback port: started in its
// own process group, its log collected line by line, stopped (or killed, to
// drop every connection at once) by that group.
//
// The log is what the tests read of the relay's side: one line per upgrade
// request ("connection N: TARGET -> STATUS", the API key masked as ***) and
// per session event of the scenario.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { stopGroup, waitFor } from '../../window/harness/processes.js';

const LISTENING = /^listening on 127\.0\.0\.1:(\d+) /m;
const UPGRADE = /^connection (\d+): (\S+) -> (\d+)$/;

export class Relay {
  // `port` 0 lets the simulator pick a free one.
  static async start({ binary, port = 0, args = [] }) {
    const child = spawn(binary, ['--host', '127.0.0.1', '--port', String(port), ...args], {
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true,
    });
    const relay = new Relay(child);
    try {
      const listening = await waitFor(() => relay.output.match(LISTENING) ?? relay.failure(), 15000,
        'the relay simulator to listen');
      relay.port = Number(listening[1]);
      return relay;
    } catch (error) {
      await relay.stop();
      throw error;
    }
  }

  constructor(child) {
    this.child = child;
    this.output = '';
    this.port = null;
    child.stdout.on('data', (chunk) => { this.output += chunk; });
    child.stderr.on('data', (chunk) => { this.output += chunk; });
  }

  failure() {
    if (this.child.exitCode === null) return null;
    throw new Error(`the relay simulator ended (${this.child.exitCode}): ${this.output}`);
  }

  url(path) {
    return `ws://127.0.0.1:${this.port}${path}`;
  }

  // Upgrade requests so far, in arrival order: { id, target, status }.
  upgrades() {
    return this.output.split('\n').flatMap((line) => {
      const match = line.match(UPGRADE);
      return match ? [{ id: Number(match[1]), target: match[2], status: Number(match[3]) }] : [];
    });
  }

  upgradesTo(path) {
    return this.upgrades().filter(({ target }) => target.split('?')[0] === path);
  }

  // Waits for the `count`-th upgrade request to `path` and returns it.
  async waitForUpgrade(path, count, timeoutMs = 30000) {
    return waitFor(() => this.upgradesTo(path)[count - 1], timeoutMs,
      `upgrade request ${count} to ${path} at the relay on port ${this.port}; its log:\n${this.output}`);
  }

  async waitForLine(pattern, timeoutMs = 30000) {
    return waitFor(() => this.output.split('\n').find((line) => pattern.test(line)), timeoutMs,
      `a relay log line matching ${pattern}; its log:\n${this.output}`);
  }

  // Ends the process without a closing handshake: its clients see the
  // connection drop.
  async kill() {
    const exited = new Promise((resolve) => this.child.once('exit', resolve));
    if (this.child.exitCode === null && this.child.signalCode === null) {
      process.kill(-this.child.pid, 'SIGKILL');
      await exited;
    }
    await stopGroup(this.child);
  }

  async stop() {
    await stopGroup(this.child);
  }
}

// Established IPv4 connections to 127.0.0.1:`port`, as the kernel lists them:
// what a client holds open, whatever its log or the relay's says.
export function establishedTo(port) {
  const remote = `0100007F:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  return readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)
    .map((line) => line.trim().split(/\s+/))
    .filter((fields) => fields[2] === remote && fields[3] === '01').length;
}
