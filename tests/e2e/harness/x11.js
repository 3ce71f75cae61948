// What the X server shows of the program: the titles of its mapped top-level
// windows. WebDriver's own title is the document's, not the window's, so the
// window title is read from the display with xwininfo (x11-utils).
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';

const run = promisify(execFile);

// Top-level windows of the given WM_CLASS class as { id, name }.
async function topLevelWindows(displayName, windowClass) {
  const { stdout } = await run('xwininfo', ['-root', '-children'], { env: { ...process.env, DISPLAY: displayName } });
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
