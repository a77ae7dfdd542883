// The client against the real helper and the sample viewer on a private X server.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join as joinPath } from 'node:path';
import { after, before, test } from 'node:test';

import { HelperError, HelperExitedError, StartError, TimeLimitError, start } from '../index.js';
import { programs, startDesktop } from './support/desktop.js';
import { recorder } from './support/recorder.js';
import { schemaViolations } from './support/schemas.js';

const composition = { x: 120, y: 100, width: 960, height: 540 };
const found = [[composition.width, composition.height]];
const record = recorder();
let desktop;
let viewer;
let helper;
let scratch;

function startHelper(options = {}) {
  return start({ program: programs.viewerGrab, display: desktop.display, onExchange: record.onExchange, ...options });
}

before(async () => {
  scratch = mkdtempSync(joinPath(tmpdir(), 'kelm-client-'));
  desktop = await startDesktop();
  viewer = await desktop.startViewer({
    composition: [composition.width, composition.height, composition.x, composition.y],
  });
  helper = await startHelper();
});

after(async () => {
  await helper?.close();
  await desktop?.stop();
  rmSync(scratch, { recursive: true, force: true });
  assert.deepEqual(schemaViolations(record.exchanges), []);
  assert.ok(record.exchanges.length > 20, `only ${record.exchanges.length} exchanges were checked`);
});

test('status, warm and stop report the permission and the stream', async () => {
  assert.deepEqual(await helper.status(), { permission: true, streaming: false });
  assert.deepEqual(await helper.request(), { permission: true });
  assert.deepEqual(await helper.warm(viewer.pid, { seconds: 5 }), { streaming: true });
  assert.deepEqual(await helper.status(), { permission: true, streaming: true });
  assert.deepEqual(await helper.stop(), { streaming: false });
  assert.deepEqual(await helper.status(), { permission: true, streaming: false });
});

test('a grab gives the composition as JPEG bytes with their size, then from the region', async () => {
  const first = await helper.grab(viewer.pid, found, { dumpPath: joinPath(scratch, 'dump.jpg') });
  assert.deepEqual(first.rect, composition);
  assert.equal(first.scale, 1);
  assert.equal(first.source, 'windows');
  assert.ok(Array.isArray(first.rejected)); // the black around the window may be tried as a pasteboard
  assert.deepEqual([first.width, first.height], [960, 540]);
  for (const stage of ['capture', 'find', 'encode', 'total']) assert.equal(typeof first.ms[stage], 'number');
  // ImageMagick reads the bytes as the JPEG of the size the client reports.
  const file = joinPath(scratch, 'composition.jpg');
  writeFileSync(file, first.jpeg);
  assert.equal(execFileSync('identify', ['-format', '%m %wx%h', file], { encoding: 'utf8' }), 'JPEG 960x540');

  const second = await helper.grab(viewer.pid, found);
  assert.equal(second.source, 'region');
  assert.deepEqual(second.rect, composition);
  assert.equal(second.rejected, undefined);
});

test('maxEdge bounds the longer side of the picture and keeps its shape', async () => {
  const cases = [
    [480, [480, 270]],
    [0, [960, 540]],
    [2000, [960, 540]],
  ];
  for (const [maxEdge, size] of cases) {
    const grab = await helper.grab(viewer.pid, found, { maxEdge });
    assert.deepEqual([grab.width, grab.height], size, `maxEdge ${maxEdge}`);
  }
});

test('a failure reply rejects with its reason and detail', async () => {
  const cases = [
    [viewer.pid, [[700, 400]], 'not-found', /^The composition is not fully visible in the viewer \(/],
    [viewer.pid, [], 'error', /^grab needs sizes\.$/],
    [2147483647, found, 'not-running', /^After Effects has no window on screen\.$/],
  ];
  for (const [pid, sizes, reason, detail] of cases) {
    await assert.rejects(helper.grab(pid, sizes), (error) => {
      assert.ok(error instanceof HelperError, String(error));
      assert.equal(error.op, 'grab');
      assert.equal(error.reason, reason);
      assert.match(error.detail, detail);
      return true;
    });
  }
});

test('replies are matched to their own requests whatever order they come in', async () => {
  const calls = [];
  for (let i = 0; i < 12; i++) {
    if (i % 3 === 0) calls.push(helper.grab(viewer.pid, found).then((grab) => ['found', grab.rect.width]));
    if (i % 3 === 1) calls.push(helper.grab(viewer.pid, [[700, 400]]).catch((error) => [error.reason, 0]));
    if (i % 3 === 2) calls.push(helper.status().then((status) => ['status', status.permission]));
  }
  const results = await Promise.all(calls);
  results.forEach((result, i) => {
    const expected = [['found', 960], ['not-found', 0], ['status', true]][i % 3];
    assert.deepEqual(result, expected, `call ${i}`);
  });
  const ids = record.exchanges.slice(-12).map((exchange) => exchange.request.id);
  assert.ok(ids.every((id) => typeof id === 'string'));
  assert.equal(new Set(ids).size, 12);
});

test('a reply later than its time limit is dropped and the calls after it are answered', async () => {
  // A grab with a dump encodes the whole screen: far longer than 1 ms.
  const late = helper.grab(viewer.pid, found, { dumpPath: joinPath(scratch, 'late.jpg'), timeout: 1 });
  await assert.rejects(late, (error) => error instanceof TimeLimitError && error.op === 'grab' && error.milliseconds === 1);
  // Whenever the late reply comes, it answers nobody: the calls after it get their own.
  const next = await helper.grab(viewer.pid, found, { dumpPath: joinPath(scratch, 'next.jpg') });
  assert.deepEqual(next.rect, composition);
  assert.deepEqual(await helper.status(), { permission: true, streaming: false });
});

test('close waits for the replies still due, then the helper ends with status 0', async () => {
  const own = await startHelper();
  const grab = own.grab(viewer.pid, found, { dumpPath: joinPath(scratch, 'closing.jpg') });
  const status = own.status();
  const closed = own.close();
  assert.deepEqual((await grab).rect, composition);
  assert.equal((await status).permission, true);
  assert.equal(await closed, 0);
  await assert.rejects(own.status(), HelperExitedError);
});

test('a helper that dies fails every call that waits, and every call after', async () => {
  const own = await startHelper();
  const waiting = [own.grab(viewer.pid, found, { dumpPath: joinPath(scratch, 'killed.jpg') }), own.warm(viewer.pid)];
  process.kill(own.pid, 'SIGKILL');
  for (const call of waiting) {
    await assert.rejects(call, (error) => error instanceof HelperExitedError && error.signal === 'SIGKILL');
  }
  await assert.rejects(own.stop(), HelperExitedError);
  assert.equal(await own.close(), null);
});

test('a program that cannot be found is a StartError', async () => {
  await assert.rejects(start({ program: joinPath(scratch, 'no-such-helper') }), (error) => {
    assert.ok(error instanceof StartError);
    assert.equal(error.code, 'ENOENT');
    assert.match(error.message, /program not found/);
    return true;
  });
});

test('without a display the helper answers that it may not capture', async () => {
  const env = { ...process.env };
  delete env.DISPLAY;
  const own = await start({ program: programs.viewerGrab, env, onExchange: record.onExchange });
  assert.deepEqual(await own.status(), { permission: false, streaming: false });
  await assert.rejects(own.grab(viewer.pid, found), (error) => error.reason === 'permission');
  assert.equal(await own.close(), 0);
});
