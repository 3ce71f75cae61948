// Serves the three page files from ui/ on 127.0.0.1 (ephemeral port) the way
// the desktop shell does: fixed paths, their content types, the
// Content-Security-Policy header, 404 for anything else.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

export const PAGE_CSP = "default-src 'self'; style-src 'self' 'unsafe-inline';";

const UI_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../ui');

const ASSETS = new Map([
  ['/index.html', { file: 'index.html', type: 'text/html; charset=utf-8' }],
  ['/main.js', { file: 'main.js', type: 'text/javascript; charset=utf-8' }],
  ['/styles.css', { file: 'styles.css', type: 'text/css; charset=utf-8' }],
]);

// withCsp false serves the same files without the policy, so a test can show
// that the page stays safe on its own and not only because of the header.
export async function startPageServer({ withCsp = true } = {}) {
  const server = createServer(async (request, response) => {
    const asset = ASSETS.get(new URL(request.url, 'http://127.0.0.1').pathname);
    if (!asset) {
      response.writeHead(404, { 'Content-Type': 'text/plain' });
      response.end('not found');
      return;
    }
    const body = await readFile(path.join(UI_DIR, asset.file));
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
