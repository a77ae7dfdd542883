// A grab's reply turned into what a parent works with: the picture as bytes with its size.
import { jpegSize } from './jpeg_size.js';

export function grabResult(reply) {
  const jpeg = Buffer.from(reply.data, 'base64');
  const size = jpegSize(jpeg) ?? { width: 0, height: 0 };
  const [x, y, width, height] = reply.rect;
  const result = {
    jpeg,
    width: size.width,
    height: size.height,
    rect: { x, y, width, height },
    scale: reply.scale,
    source: reply.source,
    ms: { ...reply.ms },
  };
  if (reply.rejected !== undefined) {
    result.rejected = reply.rejected;
  }
  return result;
}
