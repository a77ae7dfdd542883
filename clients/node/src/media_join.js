// kelm-media-join as a promise: resolves once the file is joined, rejects with its line.
import { spawn } from 'node:child_process';

import { JoinError, StartError } from './errors.js';

// Joins the first picture track of `picture` and the first sound track of `sound` into the
// MP4 at `output`. options: program (default "kelm-media-join"), env, signal (an AbortSignal
// that ends the join with SIGTERM).
export function join(picture, sound, output, options = {}) {
  const program = options.program ?? 'kelm-media-join';
  return new Promise((resolve, reject) => {
    const child = spawn(program, [picture, sound, output], {
      env: options.env ?? process.env,
      stdio: ['ignore', 'pipe', 'pipe'],
      signal: options.signal,
    });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (text) => (stdout += text));
    child.stderr.setEncoding('utf8').on('data', (text) => (stderr += text));
    child.once('error', (error) => {
      if (error.code === 'ENOENT' || error.code === 'EACCES') reject(new StartError(program, error));
    });
    child.once('close', (status, signal) => {
      if (status === 0 && stdout === 'joined\n') {
        resolve();
      } else {
        reject(new JoinError(stderr.trim(), status, signal));
      }
    });
  });
}
