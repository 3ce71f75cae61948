// What the X server shows of the program: the titles of its mapped top-level
// windows. WebDriver's own title is the document's, not the window's, so the
// window title is read from the display with xwininfo (x11-utils).
import { execFile } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';

const run = promisify(execFile);

// The root window's children as xwininfo lists them. A window destroyed
// while xwininfo reads the list makes it fail (BadWindow): then it reads the
// list again.
async function listChildren(displayName, attempts = 5) {
  for (let attempt = 1; ; attempt++) {
    try {
      const { stdout } = await run('xwininfo', ['-root', '-children'], { env: { ...process.env, DISPLAY: displayName } });
      return stdout;
    } catch (error) {
      if (attempt === attempts) throw error;
      await sleep(100);
    }
  }
}

// Top-level windows of the given WM_CLASS class as { id, name }.
async function topLevelWindows(displayName, windowClass) {
  const stdout = await listChildren(displayName);
  return stdout.split('\n').flatMap((line) => {
    const match = line.match(/^\s+(0x[0-9a-f]+) "(.*)": \("[^"]*" "([^"]*)"\)/);
    return match && match[3] === windowClass ? [{ id: match[1], name: match[2] }] : [];
  });
}

async function isViewable(displayName, id) {
  try {
    const { stdout } = await run('xwininfo', ['-id', id], { env: { ...process.env, DISPLAY: displayName } });
    return /Map State: IsViewable/.test(stdout);
  } catch {
    return false;  // the window went away meanwhile
  }
}

// Titles of the program's windows that are on screen.
export async function windowTitles(displayName, windowClass = 'Tessival') {
  const titles = [];
  for (const window of await topLevelWindows(displayName, windowClass)) {
    if (await isViewable(displayName, window.id)) titles.push(window.name);
  }
  return titles;
}
