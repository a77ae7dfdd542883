/// <reference types="node" />
// Types of kelm-client. The wire shapes (Wire*) follow docs/schema/ of kelm; a test compares
// them with the schemas member by member.

/** The six codes of a failure reply. */
export type Reason = 'not-found' | 'timeout' | 'error' | 'permission' | 'not-running' | 'no-frame';

/** Where a grab's frame came from. */
export type Source = 'region' | 'stream' | 'windows' | 'screenshot';

export type Operation = 'status' | 'request' | 'warm' | 'stop' | 'grab';

export declare const REASONS: readonly Reason[];

/** Milliseconds each call waits for its reply unless told otherwise. */
export declare const DEFAULT_TIME_LIMITS: Readonly<Record<Operation, number>>;

// ---- What the helper writes, one object per line.

export interface WireStatusReply {
  id: unknown;
  ok: true;
  permission: boolean;
  streaming: boolean;
}

export interface WireRequestReply {
  id: unknown;
  ok: true;
  permission: boolean;
}

export interface WireWarmReply {
  id: unknown;
  ok: true;
  streaming: true;
}

export interface WireStopReply {
  id: unknown;
  ok: true;
  streaming: false;
}

export interface WireGrabReply {
  id: unknown;
  ok: true;
  mimeType: 'image/jpeg';
  data: string;
  rect: [number, number, number, number];
  scale: number;
  source: Source;
  ms: WireTimings;
  rejected?: string[];
}

export interface WireTimings {
  capture: number;
  find: number;
  encode: number;
  total: number;
}

export interface WireFailureReply {
  id: unknown;
  ok: false;
  reason: Reason;
  detail: string;
}

export type WireReply =
  | WireStatusReply
  | WireRequestReply
  | WireWarmReply
  | WireStopReply
  | WireGrabReply
  | WireFailureReply;

/** A request as this client writes it. */
export interface WireRequest {
  id: string;
  op: Operation;
  pid?: number;
  seconds?: number;
  sizes?: Array<[number, number]>;
  maxEdge?: number;
  quality?: number;
  dumpPath?: string;
}

// ---- What the calls resolve with.

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface GrabResult {
  /** The JPEG file's bytes. */
  jpeg: Buffer;
  /** The picture's size in pixels, read from the JPEG (at most maxEdge on its longer side). */
  width: number;
  height: number;
  /** Where the composition is in the captured frame's pixels. */
  rect: Rect;
  /** Pixels per point of the captured display (1 on X11). */
  scale: number;
  source: Source;
  /** Milliseconds of each stage, as the helper measured them. */
  ms: WireTimings;
  /** Every candidate the search refused; only when dumpPath was given. */
  rejected?: string[];
}

export interface StartOptions {
  /** Path of kelm-viewer-grab, or a name looked up on PATH. Default "kelm-viewer-grab". */
  program?: string;
  /** The X display to capture (sets DISPLAY). */
  display?: string;
  /** The helper's whole environment. Default: this process's. */
  env?: NodeJS.ProcessEnv;
  /** Time limits per operation in milliseconds, replacing the defaults. */
  timeLimits?: Partial<Record<Operation, number>>;
  /** Called with every request and the reply object that answered it. */
  onExchange?: (request: WireRequest, reply: WireReply) => void;
}

export interface CallOptions {
  /** Milliseconds to wait for the reply; a later reply is dropped. */
  timeout?: number;
}

export interface GrabOptions extends CallOptions {
  /** Longest edge of the returned picture; 0 or less: full size. Default 1600. */
  maxEdge?: number;
  /** JPEG quality from 0 to 1. Default 0.9. */
  quality?: number;
  /** A file to write a JPEG of the whole captured frame to, for diagnosis. */
  dumpPath?: string;
}

export interface WarmOptions extends CallOptions {
  /** How long the stream runs after this call. Default 20. */
  seconds?: number;
}

export declare class ViewerGrab {
  /** The helper's process id. */
  readonly pid: number;
  status(options?: CallOptions): Promise<{ permission: boolean; streaming: boolean }>;
  request(options?: CallOptions): Promise<{ permission: boolean }>;
  warm(pid: number, options?: WarmOptions): Promise<{ streaming: true }>;
  stop(options?: CallOptions): Promise<{ streaming: false }>;
  /** sizes: [width, height] pairs in on-screen pixels at the viewer's zoom. */
  grab(pid: number, sizes: Array<[number, number]>, options?: GrabOptions): Promise<GrabResult>;
  /** Waits for every reply still due, closes the helper's input; resolves with its exit status. */
  close(): Promise<number | null>;
}

export declare function start(options?: StartOptions): Promise<ViewerGrab>;

export interface JoinOptions {
  /** Path of kelm-media-join, or a name looked up on PATH. Default "kelm-media-join". */
  program?: string;
  env?: NodeJS.ProcessEnv;
  /** Ends the join with SIGTERM. */
  signal?: AbortSignal;
}

export declare function join(picture: string, sound: string, output: string, options?: JoinOptions): Promise<void>;

export declare function jpegSize(bytes: Uint8Array): { width: number; height: number } | null;

/** The helper answered with "ok": false. */
export declare class HelperError extends Error {
  readonly op: Operation;
  readonly reason: Reason;
  readonly detail: string;
}

/** No reply within the call's time limit. */
export declare class TimeLimitError extends Error {
  readonly op: Operation;
  readonly milliseconds: number;
}

/** The helper ended, or was closed, before it answered. */
export declare class HelperExitedError extends Error {
  readonly op: Operation;
  readonly code: number | null;
  readonly signal: NodeJS.Signals | null;
  readonly stderr: string;
}

/** A program could not be started (not found, not executable). */
export declare class StartError extends Error {
  readonly program: string;
  readonly code: string | undefined;
}

/** kelm-media-join failed. */
export declare class JoinError extends Error {
  /** The line it printed on standard error. */
  readonly line: string;
  readonly status: number | null;
  readonly signal: NodeJS.Signals | null;
}
