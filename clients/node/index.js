// The package's whole surface: the grab helper's client, the join wrapper, their errors.
export { start, ViewerGrab, DEFAULT_TIME_LIMITS } from './src/viewer_grab.js';
export { join } from './src/media_join.js';
export {
  HelperError,
  HelperExitedError,
  JoinError,
  StartError,
  TimeLimitError,
  REASONS,
} from './src/errors.js';
export { jpegSize } from './src/jpeg_size.js';
