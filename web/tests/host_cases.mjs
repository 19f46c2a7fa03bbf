// SPDX-License-Identifier: MIT
// The page's host and kernel in the built WebAssembly, under Node: what
// the worker does with the module, without the browser around it.
//
//   node web/tests/host_cases.mjs PAGE_DIR   (build-web/page)
import { describe, it, before } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const buildDir = path.resolve(process.argv[2] ?? path.join(root, 'build-web/page'));
const require = createRequire(import.meta.url);
const createImgModule = require(path.join(buildDir, 'imgweb.js'));
await import(path.join(buildDir, 'png.js'));
await import(path.join(buildDir, 'rasters.js'));
const { GemPng, GemRasters } = globalThis;

const RESULT_OK = 1;
const RESULT_CORRUPT_ROW = 0;
const RESULT_READ_FAILED = -7;
const RESULT_BAD_FORMAT = -9;
const RESULT_BAD_REQUEST = -22;
const HOST_STOPPED = -1000;

let codec;
before(async () => {
  codec = await createImgModule();
});

// Decodes bytes; stopAt: the row index at which the row sink says -3.
function decode(bytes, stopAt = -1) {
  const rows = [];
  const flags = [];
  let picture = null;
  let palette = [];
  codec.onPicture = (width, height, planes) => {
    picture = { width, height, planes, rowBytes: planes === 1 ? (width + 7) >> 3 : (width + 1) >> 1 };
    return RESULT_OK;
  };
  codec.onRow = (index, row, rowFlags, entries, count) => {
    if (index === stopAt) return -3;
    if (index === 0) {
      for (let i = 0; i < count; i++) palette.push([...codec.HEAPU8.subarray(entries + 4 * i, entries + 4 * i + 3)].reverse());
    }
    rows.push(codec.HEAPU8.slice(row, row + picture.rowBytes));
    flags.push(rowFlags);
    return RESULT_OK;
  };
  // Memory may grow in webInput, which gives HEAPU8 a new view.
  const input = codec._webInput(bytes.length);
  if (bytes.length > 0) codec.HEAPU8.set(bytes, input);
  const stage = codec._malloc(4);
  const result = codec._webDecode(stage);
  const reached = codec.HEAP32[stage >> 2];
  codec._free(stage);
  return { result, stage: reached, picture, rows, flags, palette, leaks: codec._webLiveResources() };
}

// Encodes rows (8-bit samples, channels a pixel, or bits when bilevel);
// failAt: the row whose fetch fails.
function encode(width, rows, { bilevel = false, channels = 1, dither = false, threshold = 128, invert = false, failAt = -1 } = {}) {
  codec.fetchRow = (index, row) => {
    if (index === failAt) return HOST_STOPPED;
    codec.HEAPU8.set(rows[index], row);
    return RESULT_OK;
  };
  const result = codec._webEncode(width, rows.length, bilevel ? 0 : channels, dither ? 1 : 0, threshold, invert ? 1 : 0);
  const size = codec._malloc(4);
  const output = codec._webOutput(size);
  const file = codec.HEAPU8.slice(output, output + codec.HEAP32[size >> 2]);
  codec._free(size);
  codec._webReleaseOutput();
  return { result, file, leaks: codec._webLiveResources() };
}

const sample = (name) => new Uint8Array(fs.readFileSync(path.join(root, 'samples', name)));

describe('decoding through the in-memory kernel', () => {
  it('gives the samples the pixels of their PNGs, with first and last flags', async () => {
    for (const name of ['desktop', 'colours']) {
      const decoded = decode(sample(`${name}.img`));
      assert.equal(decoded.result, RESULT_OK, name);
      assert.equal(decoded.leaks, 0, name);
      const png = await GemPng.decode(sample(`${name}.png`));
      const { width, height, planes } = decoded.picture;
      assert.deepEqual([width, height], [png.width, png.height], name);
      assert.equal(decoded.rows.length, height);
      assert.deepEqual([decoded.flags[0], decoded.flags[1], decoded.flags.at(-1)], [7, 3, 11], name);
      for (let y = 0; y < height; y++) {
        for (let x = 0; x < width; x++) {
          const row = decoded.rows[y];
          const expected = png.samples[y * width + x];
          if (planes === 1) {
            // The PNG is 1-bit grey: 0 black, the file's set bit.
            assert.equal(row[x >> 3] & (0x80 >> (x & 7)) ? 0 : 1, expected, `${name} ${x},${y}`);
          } else {
            const index = x & 1 ? row[x >> 1] & 15 : row[x >> 1] >> 4;
            assert.deepEqual(decoded.palette[index], [...png.palette.subarray(3 * expected, 3 * expected + 3)], `${name} ${x},${y}`);
          }
        }
      }
    }
  });

  it('delivers the rows before a fault, and releases everything on every path', () => {
    const desktop = sample('desktop.img');
    const cases = [
      { name: 'cut in row data', bytes: desktop.subarray(0, 300), result: RESULT_CORRUPT_ROW, stage: 1, rows: 38 },
      // The first two rows are one record each.
      { name: 'cut after two rows', bytes: desktop.subarray(0, 18), result: RESULT_CORRUPT_ROW, stage: 1, rows: 2 },
      { name: 'empty', bytes: new Uint8Array(0), result: RESULT_READ_FAILED, stage: 0, rows: 0 },
      { name: 'eight planes', bytes: Uint8Array.from([0, 1, 0, 8, 0, 8, 0, 2, 0, 85, 0, 85, 0, 8, 0, 1, 0x81, 0, 0, 0]), result: RESULT_BAD_FORMAT, stage: 0, rows: 0 },
      { name: 'the sink stops it', bytes: desktop, stopAt: 5, result: -3, stage: 1, rows: 5 },
    ];
    for (const c of cases) {
      const decoded = decode(c.bytes, c.stopAt);
      assert.deepEqual([decoded.result, decoded.stage, decoded.rows.length, decoded.leaks], [c.result, c.stage, c.rows, 0], c.name);
    }
    assert.equal(GemRasters.loadFailure(codec, RESULT_CORRUPT_ROW, 38, 200), 'truncated or corrupt row data after row 38 of 200');
    decode(cases[3].bytes);
    assert.equal(GemRasters.probeRefusal(codec), 'a GEM IMG file with 8 planes; only 1 and 4 planes are supported');
  });

  // tests/refusals.txt, which gemimg's and the gdk-pixbuf loader's tests
  // hold their words to too: the page says the same, as the worker puts it.
  it('words every refusal and failure as every host does', () => {
    const table = fs.readFileSync(path.join(root, 'tests/refusals.txt'), 'utf8');
    const cases = table.split('\n').filter((line) => line !== '' && !line.startsWith('#')).map((line) => {
      const [name, hex, , words] = line.split('\t');
      return { name, bytes: Uint8Array.from(hex.match(/../g) ?? [], (pair) => parseInt(pair, 16)), words };
    });
    assert.ok(cases.length > 0);
    for (const c of cases) {
      const decoded = decode(c.bytes);
      const message = decoded.stage === 0 ? GemRasters.probeRefusal(codec)
        : GemRasters.loadFailure(codec, decoded.result, decoded.rows.length, decoded.picture.height);
      assert.equal(message, c.words, c.name);
      assert.equal(decoded.leaks, 0, c.name);
    }
  });
});

describe('encoding through the in-memory kernel', () => {
  const width = 19;
  const ramp = Array.from({ length: 6 }, (_, y) => Uint8Array.from({ length: width }, (_, x) => (x * 14 + y * 9) & 0xff));
  // Black where the reduction says so, read back through the loader.
  const blackAt = (rows, x, y) => (rows[y][x >> 3] & (0x80 >> (x & 7))) !== 0;

  it('writes a file that loads back to the threshold of its luminance', () => {
    for (const [threshold, invert] of [[128, false], [40, false], [200, true], [0, false], [255, false]]) {
      const encoded = encode(width, ramp, { threshold, invert });
      assert.equal(encoded.result, RESULT_OK);
      assert.equal(encoded.leaks, 0);
      const decoded = decode(encoded.file);
      assert.equal(decoded.result, RESULT_OK);
      for (let y = 0; y < ramp.length; y++) {
        for (let x = 0; x < width; x++) {
          assert.equal(blackAt(decoded.rows, x, y), (ramp[y][x] < threshold) !== invert, `threshold ${threshold} at ${x},${y}`);
        }
      }
    }
  });

  it('reduces grey, colour and alpha to one plane by the shared rule', () => {
    // Each pixel on either side of its threshold: red's luminance is 76, and
    // black at alpha 128 over white is 127, at alpha 127 it is 128.
    const cases = [
      { channels: 1, pixel: [127], threshold: 128, black: true },
      { channels: 1, pixel: [128], threshold: 128, black: false },
      { channels: 2, pixel: [0, 128], threshold: 128, black: true },
      { channels: 2, pixel: [0, 127], threshold: 128, black: false },
      { channels: 2, pixel: [255, 255], threshold: 255, black: false },
      { channels: 3, pixel: [255, 0, 0], threshold: 77, black: true },
      { channels: 3, pixel: [255, 0, 0], threshold: 76, black: false },
      { channels: 3, pixel: [0, 0, 255], threshold: 30, black: true },
      { channels: 4, pixel: [0, 0, 0, 128], threshold: 128, black: true },
      { channels: 4, pixel: [0, 0, 0, 127], threshold: 128, black: false },
      { channels: 4, pixel: [255, 0, 0, 255], threshold: 77, black: true },
      { channels: 4, pixel: [255, 0, 0, 0], threshold: 255, black: false },
      { channels: 4, pixel: [0, 0, 0, 0], threshold: 0, black: false },
    ];
    for (const c of cases) {
      // Nine pixels, so that the row spans two bytes of bits.
      const row = Uint8Array.from({ length: 9 * c.channels }, (_, i) => c.pixel[i % c.channels]);
      const encoded = encode(9, [row], { channels: c.channels, threshold: c.threshold });
      assert.equal(encoded.result, RESULT_OK, JSON.stringify(c));
      assert.equal(encoded.leaks, 0);
      const decoded = decode(encoded.file);
      for (let x = 0; x < 9; x++) assert.equal(blackAt(decoded.rows, x, 0), c.black, `${JSON.stringify(c)} at ${x}`);
    }
    assert.equal(encode(9, [new Uint8Array(45)], { channels: 5 }).result, RESULT_BAD_REQUEST);
  });

  it('takes the bits of a bilevel source as they are', () => {
    const bits = [Uint8Array.from([0xa5, 0x3c, 0xe0]), Uint8Array.from([0xff, 0x00, 0x20])];
    const decoded = decode(encode(width, bits, { bilevel: true }).file);
    assert.deepEqual(decoded.rows.map((row) => [...row]), bits.map((row) => [...row]));
  });

  it('dithers a mid grey to about half black', () => {
    const grey = Array.from({ length: 16 }, () => new Uint8Array(64).fill(128));
    const decoded = decode(encode(64, grey, { dither: true }).file);
    const black = decoded.rows.reduce((sum, row) => sum + row.reduce((s, b) => s + b.toString(2).split('1').length - 1, 0), 0);
    assert.ok(Math.abs(black - 512) < 64, `${black} black of 1024`);
  });

  it('stops with the value of a failed fetch and leaves no file', () => {
    const encoded = encode(width, ramp, { failAt: 3 });
    assert.deepEqual([encoded.result, encoded.file.length, encoded.leaks], [HOST_STOPPED, 0, 0]);
    // A picture of many blocks has written some before the failure: none
    // of them is offered, and none stays in the module's memory.
    let state = 7;
    const noise = Array.from({ length: 400 }, () => Uint8Array.from({ length: 2000 }, () => {
      state = (state * 1103515245 + 12345) >>> 0;
      return state >>> 24;
    }));
    const cut = encode(2000, noise, { failAt: 350 });
    assert.deepEqual([cut.result, cut.file.length, cut.leaks], [HOST_STOPPED, 0, 0]);
    const memory = codec.HEAPU8.slice();
    // What the failed save had written: the same rows, saved whole.
    const whole = encode(2000, noise.slice(0, 300)).file;
    assert.ok(whole.length > 2 * 32768);
    // Pieces of its first blocks, written long before the failure.
    for (const offset of [1000, 40000]) {
      const written = whole.subarray(offset, offset + 64);
      let found = -1;
      for (let at = memory.indexOf(written[0]); at >= 0 && found < 0; at = memory.indexOf(written[0], at + 1)) {
        if (memory.subarray(at, at + written.length).every((byte, i) => byte === written[i])) found = at;
      }
      assert.equal(found, -1, `bytes ${offset} on of the failed file are still in the module's memory`);
    }
  });
});

describe('reading PBM, PGM and PPM', () => {
  const text = (s) => new TextEncoder().encode(s);
  it("refuses a broken header or pixel data with gemimg's words", async () => {
    const cases = [
      ['P5\n3 x\n255\n', 'a.pgm: the header\'s height is not a number'],
      ['P5\n3 2\n0\n', 'a.pgm: maxval 0 is outside 1-65535'],
      ['P2\n2 1\n9\n3 12\n', 'a.pgm: sample value 12 in row 0 exceeds the maxval 9'],
      ['P1\n3 1\n0 2 1\n', 'a.pgm: a character other than 0 or 1 in the pixel data of row 0'],
      ['P6\n2 2\n255\n\x01\x02\x03\x04\x05\x06', 'a.pgm: truncated: the pixel data ends in row 1 of 2'],
      ['P4\n70000 1\n', 'a.pgm: 70000 x 1 pixels is too large for a GEM IMG file (at most 65535 x 65535)'],
      ['P4\n0 5\n', 'a.pgm: the picture has no pixels: 0 x 5'],
      ['P5\n5 0\n255\n', 'a.pgm: the picture has no pixels: 5 x 0'],
      ['GIF89a', 'a.pgm: not a PNG, PBM, PGM or PPM file'],
    ];
    for (const [file, message] of cases) {
      await assert.rejects(async () => {
        const reader = await GemRasters.openReader(codec, 'a.pgm', text(file));
        const row = new Uint8Array(reader.width + 8);
        for (let y = 0; y < reader.height; y++) reader.readRow(y, row);
      }, { message }, JSON.stringify(file));
    }
  });
});
