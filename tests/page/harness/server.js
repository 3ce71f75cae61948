// Serves the three page files on 127.0.0.1 (ephemeral port) the way the
// desktop shell does: fixed paths, their content types, the
// Content-Security-Policy header, 404 for anything else. index.html and
// styles.css come from ui/; main.js is the bundle the program embeds, from
// the build tree: TESSIVAL_PAGE_SCRIPT, or the dev tree's (build/dev/ui/main.js).
import { createServer } from 'node:http';
import { access, readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

export const PAGE_CSP = "default-src 'self'; style-src 'self' 'unsafe-inline';";

const REPO_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const UI_DIR = path.join(REPO_DIR, 'ui');

const PAGE_SCRIPT = path.resolve(process.env.TESSIVAL_PAGE_SCRIPT ?? path.join(REPO_DIR, 'build/dev/ui/main.js'));

const ASSETS = new Map([
  ['/index.html', { file: path.join(UI_DIR, 'index.html'), type: 'text/html; charset=utf-8' }],
  ['/main.js', { file: PAGE_SCRIPT, type: 'text/javascript; charset=utf-8' }],
  ['/styles.css', { file: path.join(UI_DIR, 'styles.css'), type: 'text/css; charset=utf-8' }],
]);

// withCsp false serves the same files without the policy, so a test can show
// that the page stays safe on its own and not only because of the header.
export async function startPageServer({ withCsp = true } = {}) {
  await access(PAGE_SCRIPT).catch(() => {
    throw new Error(`the page's script ${PAGE_SCRIPT} is not built (cmake --build --preset dev --target tessival_page_script)`);
  });
  const server = createServer(async (request, response) => {
    const asset = ASSETS.get(new URL(request.url, 'http://127.0.0.1').pathname);
    if (!asset) {
      response.writeHead(404, { 'Content-Type': 'text/plain' });
      response.end('not found');
      return;
    }
    const body = await readFile(asset.file);
    const headers = { 'Content-Type': asset.type, 'Cache-Control': 'no-store' };
    if (withCsp) headers['Content-Security-Policy'] = PAGE_CSP;
    response.writeHead(200, headers);
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
