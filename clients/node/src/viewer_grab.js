// The client of kelm-viewer-grab: starts the helper, sends one JSON object per line, matches
// each reply to its request by id (replies come in the order requests finish), bounds every
// call by a time limit, and fails whatever still waits when the helper ends.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

import { HelperError, HelperExitedError, StartError, TimeLimitError } from './errors.js';
import { grabResult } from './results.js';

// Milliseconds each call waits for its reply unless told otherwise. A grab may wait for the
// grabs sent beside it (they share the capture and the search), and "request" may wait for a
// person answering a consent dialog on desktops that show one.
export const DEFAULT_TIME_LIMITS = Object.freeze({
  status: 5000,
  request: 120000,
  warm: 10000,
  stop: 5000,
  grab: 10000,
});

// What of the helper's standard error is kept for an exit message; it writes nothing there
// normally, so whatever comes is the reason it could not run.
const STDERR_KEPT = 4096;

export class ViewerGrab {
  #child;
  #timeLimits;
  #onExchange;
  #nextId = 1;
  #waiting = new Map(); // id -> { op, request, resolve, reject, timer }
  #exit = null; // { code, signal } once the helper has ended
  #exited;
  #closing = false;
  #stderr = '';

  constructor(child, options) {
    this.#child = child;
    this.#timeLimits = { ...DEFAULT_TIME_LIMITS, ...(options.timeLimits ?? {}) };
    this.#onExchange = options.onExchange;
    this.#exited = new Promise((resolve) => {
      child.on('close', (code, signal) => {
        this.#exit = { code, signal };
        for (const [id, call] of this.#waiting) {
          this.#settle(id);
          call.reject(new HelperExitedError(call.op, code, signal, this.#stderr));
        }
        resolve(this.#exit);
      });
    });
    // A helper that is gone makes writes fail with EPIPE; its close event reports that. Any
    // later error of the child itself would otherwise end this process.
    child.stdin.on('error', () => {});
    child.on('error', () => {});
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (text) => {
      this.#stderr = (this.#stderr + text).slice(-STDERR_KEPT);
    });
    const lines = createInterface({ input: child.stdout, crlfDelay: Infinity });
    lines.on('line', (line) => this.#receive(line));
  }

  // The helper's process id.
  get pid() {
    return this.#child.pid;
  }

  // { permission, streaming }: may the helper capture the screen now, does a live stream run.
  async status({ timeout } = {}) {
    const reply = await this.#call({ op: 'status' }, timeout);
    return { permission: reply.permission, streaming: reply.streaming };
  }

  // { permission }: asks for the capture permission where the desktop has one to give.
  async request({ timeout } = {}) {
    const reply = await this.#call({ op: 'request' }, timeout);
    return { permission: reply.permission };
  }

  // Starts (or keeps) a live stream of the application's windows for `seconds` (20 unless
  // given), so that the grabs after it take a frame at once.
  async warm(pid, { seconds, timeout } = {}) {
    const reply = await this.#call({ op: 'warm', pid, ...(seconds === undefined ? {} : { seconds }) }, timeout);
    return { streaming: reply.streaming };
  }

  // Stops the live stream, if any.
  async stop({ timeout } = {}) {
    const reply = await this.#call({ op: 'stop' }, timeout);
    return { streaming: reply.streaming };
  }

  // Finds the composition of one of `sizes` ([width, height] in on-screen pixels) in the
  // windows of process `pid` and returns its JPEG: see GrabResult.
  async grab(pid, sizes, { maxEdge, quality, dumpPath, timeout } = {}) {
    const request = { op: 'grab', pid, sizes };
    if (maxEdge !== undefined) request.maxEdge = maxEdge;
    if (quality !== undefined) request.quality = quality;
    if (dumpPath !== undefined) request.dumpPath = dumpPath;
    return grabResult(await this.#call(request, timeout));
  }

  // Waits for every reply still due (or its time limit), then closes the helper's input and
  // waits for it to end. Resolves with its exit status. Calls made after close() fail at once.
  async close() {
    this.#closing = true;
    while (this.#waiting.size > 0 && this.#exit === null) {
      await Promise.allSettled([...this.#waiting.values()].map((call) => call.done));
    }
    this.#child.stdin.end();
    return (await this.#exited).code;
  }

  #call(fields, timeout) {
    const op = fields.op;
    if (this.#exit !== null || this.#closing) {
      const code = this.#exit ? this.#exit.code : null;
      return Promise.reject(new HelperExitedError(op, code, this.#exit?.signal ?? null, this.#stderr));
    }
    // String ids survive any JSON reader; numbers beyond 2^53 would not.
    const id = String(this.#nextId++);
    const request = { id, ...fields };
    const milliseconds = timeout ?? this.#timeLimits[op];
    let call;
    const done = new Promise((resolve, reject) => {
      call = { op, request, resolve, reject };
    });
    call.done = done;
    call.timer = setTimeout(() => {
      this.#settle(id);
      call.reject(new TimeLimitError(op, milliseconds));
    }, milliseconds);
    this.#waiting.set(id, call);
    this.#child.stdin.write(JSON.stringify(request) + '\n');
    return done;
  }

  #settle(id) {
    const call = this.#waiting.get(id);
    clearTimeout(call.timer);
    this.#waiting.delete(id);
  }

  #receive(line) {
    let reply;
    try {
      reply = JSON.parse(line);
    } catch {
      return; // the helper writes nothing but replies; a broken line answers nobody
    }
    const call = reply === null || typeof reply !== 'object' ? undefined : this.#waiting.get(reply.id);
    if (call === undefined) {
      return; // a reply that came after its time limit
    }
    this.#settle(reply.id);
    if (reply.ok === true) {
      call.resolve(reply);
    } else {
      call.reject(new HelperError(call.op, reply.reason, reply.detail));
    }
    try {
      this.#onExchange?.(call.request, reply);
    } catch (error) {
      // Thrown here it would end the process, and with it every call still due.
      process.emitWarning(`kelm-client: onExchange threw: ${error}`);
    }
  }
}

// Starts kelm-viewer-grab and resolves once it runs.
// options: program (path or name on PATH, default "kelm-viewer-grab"), display (sets DISPLAY),
// env (the whole environment, default this process's), timeLimits (per operation, ms),
// onExchange(request, reply) (called with every request and its reply object, for logging).
export function start(options = {}) {
  const program = options.program ?? 'kelm-viewer-grab';
  const env = { ...(options.env ?? process.env) };
  if (options.display !== undefined) {
    env.DISPLAY = options.display;
  }
  return new Promise((resolve, reject) => {
    const child = spawn(program, [], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    child.once('error', (error) => reject(new StartError(program, error)));
    child.once('spawn', () => resolve(new ViewerGrab(child, options)));
  });
}
