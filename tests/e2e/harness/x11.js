// What the X server shows of the program: the titles of its mapped top-level
// windows and which of them ask for attention (the urgency hint). WebDriver's
// own title is the document's, not the window's, so the window title is read
// from the display with xwininfo and the hints with xprop (x11-utils). With
// no window manager the keyboard focus goes where the program or the pointer
// puts it; xdotool takes it away from the program's window.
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

// Whether the program's one window on screen has its urgency hint set.
export async function urgencyHint(displayName, windowClass = 'Tessival') {
  const shown = [];
  for (const window of await topLevelWindows(displayName, windowClass)) {
    if (await isViewable(displayName, window.id)) shown.push(window);
  }
  if (shown.length !== 1) throw new Error(`${shown.length} windows of class ${windowClass} on screen`);
  const { stdout } = await run('xprop', ['-id', shown[0].id, 'WM_HINTS'], { env: { ...process.env, DISPLAY: displayName } });
  return /urgency hint bit is set/.test(stdout);
}

// Leaves the program's window inactive: the pointer goes to the screen's
// bottom-right corner (off the window, which opens at the top left) and the
// keyboard focus to the root window, so the window under the pointer, none
// of the program's, gets the keys.
export async function focusElsewhere(displayName) {
  const env = { ...process.env, DISPLAY: displayName };
  const { stdout } = await run('xwininfo', ['-root'], { env });
  const root = stdout.match(/Window id: (0x[0-9a-f]+)/)[1];
  const width = Number(stdout.match(/Width: (\d+)/)[1]);
  const height = Number(stdout.match(/Height: (\d+)/)[1]);
  await run('xdotool', ['mousemove', String(width - 1), String(height - 1)], { env });
  await run('xdotool', ['windowfocus', root], { env });
}
