// A private X display: Xvfb on the first free display number, which it
// reports through a pipe (-displayfd), without TCP.
import { spawn } from 'node:child_process';
import { stopGroup } from './processes.js';

export async function startDisplay() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    detached: true,
  });
  let errors = '';
  server.stderr.on('data', (chunk) => { errors += chunk; });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    server.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    server.once('exit', (code) => reject(new Error(`Xvfb ended (${code}): ${errors}`)));
    server.once('error', reject);
  });
  return {
    name: `:${number}`,
    pid: server.pid,
    async stop() {
      await stopGroup(server);
    },
  };
}
