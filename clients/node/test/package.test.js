// The package as a user gets it: `npm pack`, installed into an empty folder with nothing from
// the registry, then the README's example run there against the sample viewer.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join as joinPath, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { jpegSize } from '../index.js';
import { programs, startDesktop } from './support/desktop.js';

const packageFolder = fileURLToPath(new URL('..', import.meta.url));
let scratch;
let desktop;

// The README's code block after the marker `<!-- example: NAME -->`.
function readmeExample(name) {
  const readme = readFileSync(joinPath(packageFolder, 'README.md'), 'utf8');
  const match = new RegExp(`<!-- example: ${name} -->\\n\`\`\`js\\n([\\s\\S]*?)\`\`\``).exec(readme);
  assert.ok(match, `README.md has no example ${name}`);
  return match[1];
}

// Where a program named by the tests lives, so that PATH can find it as a user's would.
function folderOf(program) {
  return program.includes('/') ? dirname(resolve(program)) : null;
}

before(async () => {
  scratch = mkdtempSync(joinPath(tmpdir(), 'kelm-package-'));
  desktop = await startDesktop();
});

after(async () => {
  await desktop?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

test('the packed package installs into an empty folder and its README example grabs', async () => {
  const npm = { encoding: 'utf8', env: { ...process.env, npm_config_cache: joinPath(scratch, 'npm-cache') } };
  const tarball = execFileSync('npm', ['pack', '--silent', '--pack-destination', scratch], { ...npm, cwd: packageFolder }).trim();
  const app = joinPath(scratch, 'app');
  mkdirSync(app);
  execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', joinPath(scratch, tarball)], { ...npm, cwd: app });
  writeFileSync(joinPath(app, 'grab.mjs'), readmeExample('grab.mjs'));
  const lines = readmeExample('grab.mjs').trimEnd().split('\n');
  assert.ok(lines.length < 15, `the example has ${lines.length} lines`);

  // As the README starts it: in the background, reading no commands.
  const viewer = await desktop.startViewer({ composition: [800, 450, 150, 120], commands: false });
  const path = [folderOf(programs.viewerGrab), process.env.PATH].filter(Boolean).join(':');
  const printed = execFileSync('node', ['grab.mjs', String(viewer.pid), '800', '450'], {
    cwd: app,
    encoding: 'utf8',
    env: { ...process.env, DISPLAY: desktop.display, PATH: path },
    timeout: 30000,
  });
  assert.equal(printed, 'composition.jpg: 800x450 from windows\n');
  assert.deepEqual(jpegSize(readFileSync(joinPath(app, 'composition.jpg'))), { width: 800, height: 450 });
});
