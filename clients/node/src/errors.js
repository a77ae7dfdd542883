// What a call can fail with. Only HelperError is the helper's own answer; the others say why
// no answer came.

// The six codes a failure reply can carry.
export const REASONS = Object.freeze([
  'not-found',
  'timeout',
  'error',
  'permission',
  'not-running',
  'no-frame',
]);

// The helper answered with "ok": false.
export class HelperError extends Error {
  constructor(op, reason, detail) {
    super(`${op}: ${detail} (${reason})`);
    this.name = 'HelperError';
    this.op = op;
    this.reason = reason;
    this.detail = detail;
  }
}

// No reply came within the call's time limit. A reply that comes later is dropped.
export class TimeLimitError extends Error {
  constructor(op, milliseconds) {
    super(`${op}: no reply within ${milliseconds} ms`);
    this.name = 'TimeLimitError';
    this.op = op;
    this.milliseconds = milliseconds;
  }
}

// The helper ended (or was closed) before it answered.
export class HelperExitedError extends Error {
  constructor(op, code, signal, stderr) {
    const how = signal ? `was killed by ${signal}` : code === null ? 'is closed' : `exited with status ${code}`;
    super(`${op}: the helper ${how} before it answered${stderr ? `: ${stderr.trim()}` : ''}`);
    this.name = 'HelperExitedError';
    this.op = op;
    this.code = code;
    this.signal = signal;
    this.stderr = stderr;
  }
}

// A program could not be started at all (not found, not executable).
export class StartError extends Error {
  constructor(program, cause) {
    const why = cause.code === 'ENOENT' ? 'program not found (give its path, or put it on PATH)' : cause.message;
    super(`cannot start ${program}: ${why}`);
    this.name = 'StartError';
    this.program = program;
    this.code = cause.code;
    this.cause = cause;
  }
}

// kelm-media-join failed: `line` is the one line it printed on standard error.
export class JoinError extends Error {
  constructor(line, status, signal) {
    super(line || (signal ? `kelm-media-join was killed by ${signal}` : `kelm-media-join exited with status ${status}`));
    this.name = 'JoinError';
    this.line = line;
    this.status = status;
    this.signal = signal;
  }
}
