// Bundles the page's script: main.js and the modules it imports from src/,
// into one classic script (an IIFE, in strict mode as every module is) at
// the path given, with esbuild. The same sources give the same bytes: paths
// in the output are relative to this folder, and nothing else of the
// machine goes in.
//
// Two modules are written from the back end's tables when the bundle is
// built, each as one `export const` per entry:
// - 'tessival:shared-limits' from ../core/shared_limits.json, each limit
//   under its page name;
// - 'tessival:events' from ../app/events.json, each event's name under the
//   constant its name gives (depth-update: DEPTH_UPDATE_EVENT).
//
//   node build.mjs OUTPUT
import { build } from 'esbuild';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

// The module `name` ('tessival:NAME'), whose text `source` writes from the
// parsed JSON of `jsonPath` (relative to this folder).
function moduleFromJson(name, jsonPath, source) {
  const file = fileURLToPath(new URL(jsonPath, import.meta.url));
  return {
    name,
    setup(builder) {
      builder.onResolve({ filter: new RegExp(`^tessival:${name}$`) }, () => ({ path: file, namespace: name }));
      builder.onLoad({ filter: /.*/, namespace: name }, () => ({
        contents: source(JSON.parse(readFileSync(file, 'utf8'))),
        loader: 'js',
        watchFiles: [file],
      }));
    },
  };
}

const exported = (entries) => entries.map(([constant, value]) => `export const ${constant} = ${JSON.stringify(value)};`).join('\n');

const sharedLimits = moduleFromJson('shared-limits', '../core/shared_limits.json', ({ limits }) =>
  exported(limits.map((limit) => [limit.js, limit.value])));

const eventConstant = (event) => `${event.toUpperCase().replaceAll('-', '_')}_EVENT`;
const events = moduleFromJson('events', '../app/events.json', ({ events: table }) =>
  exported(table.map(({ name }) => [eventConstant(name), name])));

const [outfile] = process.argv.slice(2);
if (!outfile) {
  console.error('usage: node build.mjs OUTPUT');
  process.exit(2);
}

await build({
  absWorkingDir: fileURLToPath(new URL('.', import.meta.url)),
  entryPoints: ['main.js'],
  outfile,
  bundle: true,
  format: 'iife',
  platform: 'browser',
  target: 'esnext',
  charset: 'utf8',
  banner: { js: "'use strict';" },
  legalComments: 'none',
  logLevel: 'warning',
  plugins: [sharedLimits, events],
});
