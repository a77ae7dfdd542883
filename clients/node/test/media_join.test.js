// The join wrapper against the real kelm-media-join, on files ffmpeg makes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join as joinPath } from 'node:path';
import { after, before, test } from 'node:test';

import { JoinError, StartError, join } from '../index.js';
import { programs } from './support/desktop.js';

let scratch;
let picture;
let sound;

function ffmpeg(...args) {
  execFileSync('ffmpeg', ['-v', 'error', '-y', ...args]);
}

before(() => {
  scratch = mkdtempSync(joinPath(tmpdir(), 'kelm-join-'));
  picture = joinPath(scratch, 'picture.mp4');
  sound = joinPath(scratch, 'sound.m4a');
  ffmpeg('-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=25', '-t', '1', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', picture);
  ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000', '-t', '1', '-c:a', 'aac', sound);
});

after(() => rmSync(scratch, { recursive: true, force: true }));

test('a join resolves once the file holds the picture and the sound', async () => {
  const output = joinPath(scratch, 'joined.mp4');
  await join(picture, sound, output, { program: programs.mediaJoin });
  const streams = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type', '-of', 'csv=p=0', output], {
    encoding: 'utf8',
  });
  assert.equal(streams, 'video\naudio\n');
});

test('a failed join rejects with its line and status, and leaves no file', async () => {
  const output = joinPath(scratch, 'swapped.mp4');
  writeFileSync(output, 'an older file');
  await assert.rejects(join(sound, picture, output, { program: programs.mediaJoin }), (error) => {
    assert.ok(error instanceof JoinError);
    assert.equal(error.line, 'the first file has no picture');
    assert.equal(error.message, 'the first file has no picture');
    assert.equal(error.status, 1);
    return true;
  });
  assert.equal(existsSync(output), false);
});

test('a join program that cannot be found is a StartError', async () => {
  await assert.rejects(
    join(picture, sound, joinPath(scratch, 'never.mp4'), { program: joinPath(scratch, 'no-such-join') }),
    (error) => error instanceof StartError && error.code === 'ENOENT',
  );
});
