// Processes the window tests and the figures need: a free loopback port,
// the program's process and its descendants (the WebKit processes), their
// CPU time and proportional memory, read from /proc.
import { readFileSync, readlinkSync } from 'node:fs';
import { createServer } from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';

export const CLOCK_TICKS_PER_SECOND = 100;

// A loopback port nothing listens on (bound, then released).
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function waitFor(condition, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await sleep(50);
  }
}

function readProc(pid, file) {
  try {
    return readFileSync(`/proc/${pid}/${file}`, 'utf8');
  } catch {
    return null;
  }
}

// Fields of /proc/PID/stat after the command name (field 3 is index 0).
function statFields(pid) {
  const stat = readProc(pid, 'stat');
  if (stat === null) return null;
  return stat.slice(stat.lastIndexOf(')') + 2).trim().split(/\s+/);
}

// Alive and not a zombie waiting to be reaped.
export function isRunning(pid) {
  const fields = statFields(pid);
  return fields !== null && fields[0] !== 'Z' && fields[0] !== 'X';
}

export function childrenOf(pid) {
  const text = readProc(pid, `task/${pid}/children`);
  return text === null ? [] : text.trim().split(/\s+/).filter(Boolean).map(Number);
}

export function executableOf(pid) {
  try {
    return readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return null;
  }
}

// The process and all its descendants.
export function processTree(pid) {
  const tree = [pid];
  for (let i = 0; i < tree.length; i++) tree.push(...childrenOf(tree[i]));
  return tree;
}

// User plus system CPU time, in clock ticks.
export function cpuTicks(pid) {
  const fields = statFields(pid);
  return fields === null ? 0 : Number(fields[11]) + Number(fields[12]);
}

// Start of the process, in milliseconds since the epoch (10 ms resolution).
export function startTimeMs(pid) {
  const fields = statFields(pid);
  const uptimeSeconds = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  const bootMs = Date.now() - uptimeSeconds * 1000;
  return bootMs + (Number(fields[19]) * 1000) / CLOCK_TICKS_PER_SECOND;
}

// Proportional and resident set sizes, in kB.
export function memoryKb(pid) {
  const rollup = readProc(pid, 'smaps_rollup');
  if (rollup === null) return { pss: 0, rss: 0 };
  const field = (name) => Number((rollup.match(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm')) ?? [0, 0])[1]);
  return { pss: field('Pss'), rss: field('Rss') };
}

export function commandName(pid) {
  return (readProc(pid, 'comm') ?? '?').trim();
}

// Ends a process started with `detached: true` and everything it started:
// SIGTERM to its process group, SIGKILL to the group if it has not ended
// within `graceMs`; then lets go of its pipes so nothing keeps node waiting.
export async function stopGroup(child, graceMs = 5000) {
  const signalGroup = (signal) => {
    try {
      process.kill(-child.pid, signal);
    } catch {
      // the group is gone already
    }
  };
  if (child.exitCode === null && child.signalCode === null) {
    const exited = new Promise((resolve) => child.once('exit', resolve));
    signalGroup('SIGTERM');
    const ended = await Promise.race([exited.then(() => true), sleep(graceMs).then(() => false)]);
    if (!ended) {
      signalGroup('SIGKILL');
      await Promise.race([exited, sleep(graceMs)]);
    }
  }
  signalGroup('SIGKILL');  // descendants that outlived the leader
  for (const stream of child.stdio) stream?.destroy();
}
