// The preview's first pages kept decoded: how many of the oldest to let go for a count and a
// number of pixels.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { keptOver, pictureSize, pageDecoderSource, SMALL_PAGE } from '../../ui/src/rules/page-decoder.js';

test('the oldest kept pictures go first, for the count and then for the pixels', () => {
  const scan = 1200 * 1700;
  for (const [sizes, most, pixels, drop, why] of [
    [[], 4, 1e9, 0, 'nothing kept'],
    [[scan, scan, scan], 4, 1e9, 0, 'within both bounds'],
    [[scan, scan, scan, scan, scan], 4, 1e9, 1, 'one over the count'],
    [[scan, scan, scan], 4, 2 * scan, 1, 'over the pixels: the oldest goes'],
    [[9 * scan, scan, scan], 4, 3 * scan, 1, 'one huge old picture goes alone'],
    [[scan, scan, 9 * scan], 4, 3 * scan, 3, 'a newest picture over the pixels by itself goes too'],
    [[scan, 0, scan], 2, 1e9, 1, 'a picture of no size still counts towards the count'],
  ]) assert.equal(keptOver(sizes, most, pixels), drop, why);
});

// Files' starts built byte by byte: just the parts that say a picture's size.
const bytes = (...parts) => Uint8Array.from(parts.flatMap((p) => (typeof p === 'string' ? [...p].map((c) => c.charCodeAt(0)) : p)));
const be16 = (v) => [v >> 8, v & 255];
const be32 = (v) => [v >>> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255];
const le16 = (v) => [v & 255, v >> 8];
const le24 = (v) => [v & 255, (v >> 8) & 255, v >> 16];
const png = (w, h) => bytes([0x89], 'PNG\r\n\x1a\n', be32(13), 'IHDR', be32(w), be32(h), [8, 2, 0, 0, 0]);
const seg = (marker, body) => [0xff, marker, ...be16(body.length + 2), ...body];
const sof = (marker, w, h) => seg(marker, [8, ...be16(h), ...be16(w), 3]);
const jpeg = (...segs) => bytes([0xff, 0xd8], ...segs);
const riff = (chunk, body) => bytes('RIFF', [0, 0, 0, 0], 'WEBP', chunk, [0, 0, 0, 0], body);

test('a page is measured from its header where the header says for sure, and not otherwise', () => {
  const icc = seg(0xe2, [...'ICC_PROFILE'].map((c) => c.charCodeAt(0)).concat(new Array(3000).fill(7)));
  for (const [file, size, why] of [
    [png(1600, 2400), [1600, 2400], 'a PNG'],
    [png(70000, 3), [70000, 3], 'a PNG wider than 16 bits'],
    [png(0, 10), null, 'a PNG of no width'],
    [png(1600, 2400).slice(0, 20), null, 'a PNG cut short'],
    [bytes('GIF89a', le16(640), le16(480)), [640, 480], 'a GIF'],
    [jpeg(seg(0xe0, [...'JFIF'].map((c) => c.charCodeAt(0))), sof(0xc0, 1280, 1920)), [1280, 1920], 'a baseline JPEG'],
    [jpeg(icc, seg(0xdb, new Array(64).fill(1)), seg(0xc4, new Array(20).fill(0)), sof(0xc2, 800, 1131)), [800, 1131],
      'a progressive JPEG after a colour profile, its tables and a Huffman table (0xC4, not a frame)'],
    [jpeg([0xff, 0xff], sof(0xc1, 90, 60)), [90, 60], 'fill bytes before a marker'],
    [jpeg(seg(0xe1, [...'Exif\0\0'].map((c) => c.charCodeAt(0))), sof(0xc0, 1280, 1920)), null, 'a JPEG that may be rotated'],
    [jpeg(seg(0xda, [1, 2, 3]), sof(0xc0, 10, 10)), null, 'the image data before any frame'],
    [jpeg(icc).slice(0, 1000), null, 'a JPEG whose size is past what was read'],
    [jpeg(seg(0xe0, [1]), [0x00, 0x00]), null, 'a JPEG whose segments stop making sense'],
    [riff('VP8 ', [0, 0, 0, 0x9d, 0x01, 0x2a, ...le16(500), ...le16(700)]), [500, 700], 'a lossy WebP'],
    [riff('VP8L', [0x2f, ...be32(0).map((_, k) => ((499 | (699 << 14)) >>> (8 * k)) & 255)]), [500, 700], 'a lossless WebP'],
    [riff('VP8X', [0, 0, 0, 0, ...le24(499), ...le24(699)]), [500, 700], 'an extended WebP'],
    [riff('VP8X', [0x08, 0, 0, 0, ...le24(499), ...le24(699)]), null, 'an extended WebP with Exif'],
    [bytes('BM', new Array(40).fill(1)), null, 'a format it does not read'],
    [bytes(), null, 'nothing'],
  ]) assert.deepEqual(pictureSize(file), size, why);
});

test('the worker hands back a page narrow enough as it is, without decoding it, and decodes the rest', async () => {
  const decoded = [];
  globalThis.createImageBitmap = async (blob) => {
    decoded.push(blob.size);
    throw new Error('no decoder here');
  };
  try {
    for (const [file, width, kept, why] of [
      [png(300, 420), 384, true, 'a page narrower than shown'],
      [png(384, 500), 384, true, 'a page exactly as wide'],
      [png(1600, 2400), 384, false, 'a page wider than shown'],
      [bytes(png(300, 420), new Array(SMALL_PAGE).fill(0)), 384, false, 'a large page, narrow or not'],
      [jpeg(seg(0xe1, [...'Exif\0\0'].map((c) => c.charCodeAt(0))), sof(0xc0, 100, 100)), 384, false, 'a page its header does not answer for'],
    ]) {
      const posted = [];
      const self = { postMessage: (m) => posted.push(m) };
      new Function('self', pageDecoderSource())(self);
      const blob = new Blob([file], { type: 'image/png' });
      decoded.length = 0;
      await self.onmessage({ data: { id: 7, blob, width } });
      assert.equal(posted.length, 1, why);
      if (kept) {
        assert.equal(posted[0].blob, blob, why);
        assert.deepEqual([posted[0].natural, posted[0].width, posted[0].height, decoded.length],
          [pictureSize(file), pictureSize(file)[0], pictureSize(file)[1], 0], why);
      } else assert.deepEqual([posted[0].error, decoded], ['no decoder here', [file.length]], why);
    }
  } finally {
    delete globalThis.createImageBitmap;
  }
});
