// Bundles the page's script: main.js and the modules it imports from src/,
// into one classic script (an IIFE, in strict mode as every module is) at
// the path given, with esbuild. The same sources give the same bytes: paths
// in the output are relative to this folder, and nothing else of the
// machine goes in.
//
//   node build.mjs OUTPUT
import { build } from 'esbuild';
import { fileURLToPath } from 'node:url';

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
});
