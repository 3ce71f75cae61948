// Bundles the page's script: main.js and the modules it imports from src/,
// into one classic script (an IIFE, in strict mode as every module is) at
// the path given, with esbuild. The same sources give the same bytes: paths
// in the output are relative to this folder, and nothing else of the
// machine goes in.
//
// The limits the page shares with the back end come from
// ../core/shared_limits.json, as the module 'tessival:shared-limits' (one
// `export const` per limit, under its page name).
//
//   node build.mjs OUTPUT
import { build } from 'esbuild';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const sharedLimitsFile = fileURLToPath(new URL('../core/shared_limits.json', import.meta.url));

const sharedLimits = {
  name: 'shared-limits',
  setup(builder) {
    builder.onResolve({ filter: /^tessival:shared-limits$/ }, () => ({
      path: sharedLimitsFile,
      namespace: 'shared-limits',
    }));
    builder.onLoad({ filter: /.*/, namespace: 'shared-limits' }, () => {
      const { limits } = JSON.parse(readFileSync(sharedLimitsFile, 'utf8'));
      const lines = limits.map((limit) => `export const ${limit.js} = ${JSON.stringify(limit.value)};`);
      return { contents: lines.join('\n'), loader: 'js', watchFiles: [sharedLimitsFile] };
    });
  },
};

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
  plugins: [sharedLimits],
});
