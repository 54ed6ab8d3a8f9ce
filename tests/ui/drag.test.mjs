// Files in and out: the name's word wrap, the picture's 144-dpi mark, the drop overlay's words.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { deflateSync } from 'node:zlib';
import { wrapLines, nameTail, typeBadge, crc32, pngAt144dpi, cbzPaths, dropNote, importToast } from '../../ui/src/rules/drag.js';

// One unit a character: widths are easy to reason about.
const chars = (s) => s.length;

test('wrapLines', () => {
  const cases = [
    ['fits on one line', 'short name.cbz', 20, 4, '.cbz', ['short name.cbz']],
    ['breaks at the last blank', 'aaaa bbbb cccc', 10, 4, '', ['aaaa bbbb', 'cccc']],
    ['a word longer than the line is cut', 'abcdefghijkl', 5, 4, '', ['abcde', 'fghij', 'kl']],
    ['blanks around the break go', 'ab   cd', 4, 4, '', ['ab', 'cd']],
    ['a blank at position 0 is no break', ' abcdef', 4, 4, '', ['abc', 'def']],
    ['the last line ends in … and the tail', 'one two three four five six seven eight', 10, 2, 'eight',
      ['one two', 'thre…eight']],
    ['the cut drops blanks before …', 'aaaa bbbb ccc ddddddd', 9, 2, '.cbz', ['aaaa bbbb', 'ccc….cbz']],
    ['at least one character before …', 'aaaaaaaaaa bbbbbbbbbbbbbbbbbbbbbbbbbbbb', 10, 2, 'bbbbbbbbbbbb', ['aaaaaaaaaa', 'b…bbbbbbbbbbbb']],
    ['empty', '', 10, 4, '', []],
  ];
  for (const [name, text, width, most, tail, want] of cases) assert.deepEqual(wrapLines(chars, text, width, most, tail), want, name);
  const long = 'Circle Name (Artist Name) A Long Title That Goes On And On Past Four Lines [JP] final.cbz';
  const lines = wrapLines(chars, long, 20, 4, nameTail(long));
  assert.equal(lines.length, 4);
  assert.ok(lines[3].endsWith('…final.cbz'), lines[3]);
  assert.ok(lines.every((l) => l.length <= 20), JSON.stringify(lines));
});

test('the tail and the type badge', () => {
  const cases = [
    ['A - Title [JP].cbz', '[JP].cbz', 'CBZ'],
    ['Title averyveryverylongword.cbz', '.cbz', 'CBZ'],
    ['Title.zip', 'Title.zip', 'ZIP'],
    ['noext', 'noext', 'CBZ'],
  ];
  for (const [name, tail, badge] of cases) {
    assert.equal(nameTail(name), tail, name);
    assert.equal(typeBadge(name), badge, name);
  }
});

// A real PNG: 2 x 2 pixels, RGB.
function tinyPng() {
  const chunk = (type, data) => {
    const b = Buffer.alloc(12 + data.length);
    b.writeUInt32BE(data.length, 0);
    b.write(type, 4, 'latin1');
    data.copy(b, 8);
    b.writeUInt32BE(crc32(b.subarray(4, 8 + data.length)), 8 + data.length);
    return b;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(2, 0);
  ihdr.writeUInt32BE(2, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  const raw = Buffer.from([0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 255, 255, 255, 255]);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

test('crc32 is the PNG one', () => {
  assert.equal(crc32(Buffer.from('IEND')), 0xae426082);
  assert.equal(crc32(Buffer.from('123456789')), 0xcbf43926);
});

test('the drag picture carries one pHYs chunk after IHDR: 5669 pixels a metre both ways', () => {
  const url = pngAt144dpi('data:image/png;base64,' + tinyPng().toString('base64'));
  const out = Buffer.from(url.slice('data:image/png;base64,'.length), 'base64');
  assert.equal(out.subarray(37, 41).toString('latin1'), 'pHYs');
  assert.equal(out.readUInt32BE(33), 9);
  assert.equal(out.readUInt32BE(41), 5669);
  assert.equal(out.readUInt32BE(45), 5669);
  assert.equal(out[49], 1);
  assert.equal(out.readUInt32BE(50), crc32(out.subarray(37, 50)));
  assert.equal(out.subarray(54, 58).readUInt32BE(0), tinyPng().readUInt32BE(33), 'IDAT follows');
  assert.equal(pngAt144dpi('data:image/jpeg;base64,AAAA'), 'data:image/jpeg;base64,AAAA');
  // An outside PNG reader checks every CRC and reads the density.
  const read = execFileSync('/usr/bin/python3', ['-c', `
import base64, io, sys
from PIL import Image
im = Image.open(io.BytesIO(base64.b64decode(sys.stdin.read())))
im.load()
print(round(im.info["dpi"][0]), round(im.info["dpi"][1]), im.size[0], im.size[1])
`], { input: url.slice(22) }).toString().trim();
  assert.equal(read, '144 144 2 2');
});

test('the drop overlay and the import toast', () => {
  assert.deepEqual(cbzPaths(['/a/x.CBZ', '/a/y.zip', '/a/z.cbz', 3]), ['/a/x.CBZ', '/a/z.cbz']);
  const cases = [
    [['/a/Book [EN (AI)].cbz'], 'Goes to Translated'],
    [['/a/Book [JP].cbz'], '1 book'],
    [['/a/1.cbz', '/a/2.cbz'], '2 books'],
    [['/a/1 [EN (AI)].cbz', '/a/2.cbz', '/a/3 [EN (AI)].cbz'], '3 books · 2 to Translated'],
  ];
  for (const [paths, want] of cases) assert.equal(dropNote(paths), want);
  const toasts = [
    [[['a.cbz'], []], 'Added 1 book.'],
    [[['a.cbz', 'b.cbz'], ['c.cbz']], 'Added 2 books. 1 already in the library, left as is.'],
    [[[], ['c.cbz', 'd.cbz']], '2 already in the library, left as is.'],
  ];
  for (const [r, want] of toasts) assert.equal(importToast(r), want);
});
