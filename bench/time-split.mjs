// Where a window row's CPU goes: cpu-clock samples of every process of the
// window's tree (perf record, 997 Hz, all threads), summed by process and
// by the library each sample fell in. The WebKit libraries of this machine
// carry no symbols, so the split is by library, which is what tells the
// kinds of work apart here:
//   script  JavaScriptCore and the code it compiled (samples in no file)
//   WebCore libwebkit2gtk: DOM, style, layout, and recording the paint
//   raster  cairo, pixman, FreeType, HarfBuzz, fontconfig: drawing pixels
//   screen  X11/xcb, GDK and GTK: the copy to the screen and the window
//   kernel, libc/GLib (event loops, allocation, IPC), and ours (tessival)
// Returns null when perf is missing or not allowed.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { commandName } from '../tests/window/harness/processes.js';

const GROUPS = [
  ['script', /javascriptcore|^\[JIT\]|^perf-\d+\.map$|^\[unknown\]$|^\/tmp\/perf-|^\[anon/i],
  ['WebCore', /webkit2gtk|webkitgtk/i],
  ['raster', /cairo|pixman|freetype|harfbuzz|fontconfig|png/i],
  ['screen', /libx11|libxcb|libxext|libxrender|libxi|libgdk|libgtk|libepoxy|libatk/i],
  ['kernel', /kernel|vdso/i],
  ['libc/GLib', /libc[.-]|libstdc\+\+|libm[.-]|libglib|libgobject|libgio|libpthread|ld-linux|libsoup|libgcc/i],
  ['ours', /tessival/i],
];

function run(command, args) {
  return new Promise((resolve) => {
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.stderr.resume();
    child.on('error', () => resolve({ code: -1, out }));
    child.on('close', (code) => resolve({ code, out }));
  });
}

export function groupOf(dso) {
  for (const [name, pattern] of GROUPS) if (pattern.test(dso)) return name;
  return 'other';
}

// Records each of `pids` (all its threads) for `seconds`, all at once; the
// promise gives { processes: {name: percent}, groups: {name: {group:
// percent}} } in percent of every sample taken, or null.
export async function recordSplit(pids, seconds) {
  const dir = mkdtempSync(join(tmpdir(), 'tessival-split-'));
  try {
    const named = pids.map((pid) => ({ pid, name: commandName(pid), data: join(dir, `${pid}.data`) }));
    const recorded = await Promise.all(named.map(({ pid, data }) => run('perf', ['record', '-q', '-e', 'cpu-clock',
      '-F', '997', '-o', data, '-p', String(pid), '--', 'sleep', String(seconds)])));
    if (recorded.some((r) => r.code !== 0)) return null;
    const samples = {};
    for (const { name, data } of named) {
      const report = await run('perf', ['report', '-i', data, '--stdio', '--no-children', '--sort', 'dso',
        '-F', 'sample,dso', '--percent-limit', '0']);
      samples[name] ??= {};
      for (const line of report.out.split('\n')) {
        const match = /^\s*(\d+)\s+(\S.*?)\s*$/.exec(line);
        if (!match) continue;
        const group = groupOf(match[2]);
        samples[name][group] = (samples[name][group] ?? 0) + Number(match[1]);
      }
    }
    const total = Object.values(samples).flatMap((groups) => Object.values(groups)).reduce((a, b) => a + b, 0);
    const processes = {};
    const groups = {};
    for (const [name, counts] of Object.entries(samples)) {
      const count = Object.values(counts).reduce((a, b) => a + b, 0);
      if (count === 0) continue;
      processes[name] = (count / total) * 100;
      groups[name] = Object.fromEntries(Object.entries(counts).map(([group, n]) => [group, (n / total) * 100]));
    }
    return { processes, groups, seconds, samples: total };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// One line per process: its share of the samples and its groups' shares.
export function formatSplit(split) {
  if (split === null) return ['  (no split: perf record is not available here)'];
  const fixed = (x) => x.toFixed(1);
  return Object.entries(split.processes).sort((a, b) => b[1] - a[1]).map(([comm, percent]) => {
    const parts = Object.entries(split.groups[comm]).sort((a, b) => b[1] - a[1])
      .map(([group, share]) => `${group} ${fixed((share / percent) * 100)}%`);
    return `    ${comm.padEnd(16)} ${fixed(percent).padStart(5)}% of the samples (${fixed(split.samples / 997 / split.seconds * 100 * percent / 100)}% of a core): ${parts.join(', ')}`;
  });
}
