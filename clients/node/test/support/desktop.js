// A private X server with the sample viewer on it, for the tests: the programs come from the
// build tree (KELM_* variables, set by CTest) or from PATH.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

export const programs = {
  viewerGrab: process.env.KELM_VIEWER_GRAB ?? 'kelm-viewer-grab',
  mediaJoin: process.env.KELM_MEDIA_JOIN ?? 'kelm-media-join',
  sampleViewer: process.env.KELM_SAMPLE_VIEWER ?? 'kelm-sample-viewer',
};

// Resolves with the first line `stream` gives, or rejects after `milliseconds`.
function firstLine(stream, milliseconds, what) {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: stream });
    const timer = setTimeout(() => reject(new Error(`${what} said nothing in ${milliseconds} ms`)), milliseconds);
    lines.once('line', (line) => {
      clearTimeout(timer);
      resolve(line);
      lines.close();
    });
    lines.once('close', () => {
      clearTimeout(timer);
      reject(new Error(`${what} ended before it was ready`));
    });
  });
}

function ended(child) {
  return child.exitCode !== null || child.signalCode !== null
    ? Promise.resolve()
    : new Promise((resolve) => child.once('close', resolve));
}

// Xvfb picks a free display itself (-displayfd) and listens on no TCP port, so tests and other
// suites run beside each other.
export async function startDesktop({ width = 1600, height = 1000 } = {}) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', `${width}x${height}x24`], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  let display;
  try {
    display = `:${(await firstLine(xvfb.stdio[3], 20000, 'Xvfb')).trim()}`;
  } catch (error) {
    xvfb.kill('SIGKILL');
    throw error;
  }
  const viewers = [];
  return {
    display,
    // Starts the sample viewer with its window at the top-left corner of the screen (there is
    // no window manager to move it), so `composition` is also where it is on screen. Without
    // commands it is started as a shell starts it in the background: with no input of its own.
    async startViewer({ window = [1200, 800], composition = [960, 540, 120, 100], commands = true } = {}) {
      const [w, h] = window;
      const [cw, ch, cx, cy] = composition;
      const args = ['--window', `${w}x${h}+0+0`, '--comp', `${cw}x${ch}+${cx}+${cy}`];
      const child = spawn(programs.sampleViewer, commands ? args : [...args, '--no-commands'], {
        env: { ...process.env, DISPLAY: display },
        stdio: [commands ? 'pipe' : 'ignore', 'pipe', 'inherit'],
      });
      const ready = await firstLine(child.stdout, 20000, 'the sample viewer');
      if (!ready.startsWith('ready ')) throw new Error(`the sample viewer said: ${ready}`);
      viewers.push(child);
      return child;
    },
    async stop() {
      for (const viewer of viewers) {
        if (viewer.stdin) viewer.stdin.end();
        else viewer.kill('SIGTERM');
        await ended(viewer);
      }
      xvfb.kill('SIGTERM');
      await ended(xvfb);
    },
  };
}
