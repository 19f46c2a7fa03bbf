// SPDX-License-Identifier: MIT
// The page in a real browser: the system's Chromium, headless, driven by
// puppeteer-core, the page served from the build folder by a static server
// of the test's own. Every picture the page shows or writes is compared with
// what gemimg (the native build) and Netpbm make of the same file.
//
//   node web/tests/browser_test.mjs --page build-web/page --gemimg build/gemimg
//                                   [--make-ximg-files build/tests/make_ximg_files]
//                                   [--screenshot web/screenshot.png]
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import zlib from 'node:zlib';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const argument = (name, fallback) => {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 ? path.resolve(process.argv[at + 1]) : fallback;
};
const pageDir = argument('page', path.join(root, 'build-web/page'));
const gemimg = argument('gemimg', path.join(root, 'build/gemimg'));
const screenshot = argument('screenshot', null);
const makeXimgFiles = argument('make-ximg-files', path.join(root, 'build/tests/make_ximg_files'));

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'gemimg-web-'));
const fixtures = path.join(work, 'fixtures');
const downloads = path.join(work, 'downloads');
fs.mkdirSync(fixtures);
fs.mkdirSync(downloads);

function chromiumPath() {
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    const found = spawnSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' });
    if (found.status === 0) return found.stdout.trim();
  }
  throw new Error('no Chromium on the PATH');
}

// A Netpbm picture's header and pixel bytes (P4, P5 or P6, maxval 255).
function readPnm(bytes) {
  let at = 0;
  const token = () => {
    for (;;) {
      while (/\s/.test(String.fromCharCode(bytes[at]))) at++;
      if (bytes[at] !== 0x23) break;
      while (bytes[at] !== 0x0a) at++;
    }
    const start = at;
    while (!/\s/.test(String.fromCharCode(bytes[at]))) at++;
    return String.fromCharCode(...bytes.subarray(start, at));
  };
  const magic = token();
  const width = Number(token());
  const height = Number(token());
  if (magic !== 'P4') token();
  at++;
  return { magic, width, height, pixels: bytes.subarray(at) };
}

// RGB bytes of every pixel, whatever the Netpbm kind.
function rgbOf(pnm) {
  if (pnm.magic === 'P6') return Buffer.from(pnm.pixels);
  const out = Buffer.alloc(pnm.width * pnm.height * 3);
  const rowBytes = (pnm.width + 7) >> 3;
  for (let y = 0; y < pnm.height; y++) {
    for (let x = 0; x < pnm.width; x++) {
      const value = pnm.magic === 'P4'
        ? (pnm.pixels[y * rowBytes + (x >> 3)] & (0x80 >> (x & 7)) ? 0 : 255)
        : pnm.pixels[y * pnm.width + x];
      out.fill(value, 3 * (y * pnm.width + x), 3 * (y * pnm.width + x) + 3);
    }
  }
  return out;
}

const run = (command, args, options = {}) => execFileSync(command, args, { cwd: fixtures, maxBuffer: 1 << 30, ...options });
// gemimg decode's pixels of a file, as RGB.
const gemimgRgb = (name) => rgbOf(readPnm(run(gemimg, ['decode', name, '-o', '-', '--format', 'ppm'])));
// FFmpeg's decode of a file, as RGB.
const ffmpegRgb = (name) => run('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-i', name, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-']);
// What gemimg says about a file it cannot convert, without "gemimg: ".
function gemimgRefusal(command, name) {
  const output = path.join(work, command === 'decode' ? 'refused.png' : 'refused.img');
  const done = spawnSync(gemimg, [command, name, '-o', output], { cwd: fixtures, encoding: 'utf8' });
  assert.notEqual(done.status, 0);
  return done.stderr.trim().replace(/^gemimg: /, '');
}

// The overview the page shows of a one-plane picture too large to show
// whole: each square of scale x scale pixels averaged to a grey, as RGB.
function overviewOf(rgb, width, height, scale) {
  const across = Math.ceil(width / scale);
  const down = Math.ceil(height / scale);
  const out = Buffer.alloc(across * down * 3);
  for (let vy = 0; vy < down; vy++) {
    for (let vx = 0; vx < across; vx++) {
      let black = 0;
      let area = 0;
      for (let y = vy * scale; y < Math.min(height, (vy + 1) * scale); y++) {
        for (let x = vx * scale; x < Math.min(width, (vx + 1) * scale); x++) {
          area++;
          if (rgb[3 * (y * width + x)] === 0) black++;
        }
      }
      out.fill(Math.round(255 - (255 * black) / area), 3 * (vy * across + vx), 3 * (vy * across + vx) + 3);
    }
  }
  return out;
}

// The rows [y, y + height) and columns [x, x + width) of RGB pixels.
function cropOf(rgb, pictureWidth, x, y, width, height) {
  const out = Buffer.alloc(width * height * 3);
  for (let row = 0; row < height; row++) {
    const from = 3 * ((y + row) * pictureWidth + x);
    rgb.copy(out, 3 * row * width, from, from + 3 * width);
  }
  return out;
}

// PNG's CRC of bytes (zlib's crc32, which Node has only from version 20).
function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) {
    c ^= byte;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return (c ^ 0xffffffff) >>> 0;
}

// A PNG's chunks: [type, data], in order.
function chunksOf(png) {
  const chunks = [];
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at);
    chunks.push([png.toString('latin1', at + 4, at + 8), png.subarray(at + 8, at + 8 + length)]);
    at += 12 + length;
  }
  return chunks;
}

// The RSS of a process and all its descendants, in bytes.
function treeRss(root) {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // Gone meanwhile.
    }
  }
  let total = 0;
  for (const pid of parents.keys()) {
    let at = pid;
    while (at !== root && at > 1) at = parents.get(at) ?? 0;
    if (at !== root) continue;
    try {
      const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
      total += Number(status.match(/VmRSS:\s+(\d+)/)?.[1] ?? 0) * 1024;
    } catch {
      // Gone meanwhile.
    }
  }
  return total;
}

// A PBM of width x height with a pattern that has runs, literals and
// repeats in it, so that pbmtogem writes every kind of record.
function writePbm(name, width, height, seed) {
  const rowBytes = (width + 7) >> 3;
  const pixels = Buffer.alloc(rowBytes * height);
  let state = seed;
  for (let y = 0; y < height; y++) {
    for (let i = 0; i < rowBytes; i++) {
      state = (state * 1103515245 + 12345) >>> 0;
      const kind = (y >> 3) % 3;
      pixels[y * rowBytes + i] = kind === 0 ? (state >>> 24) : kind === 1 ? (i % 5 === 0 ? 0xff : 0) : (y * 7 + i) & 0xff;
    }
  }
  fs.writeFileSync(path.join(fixtures, name), Buffer.concat([Buffer.from(`P4\n${width} ${height}\n`), pixels]));
}

// Serves the page folder at /, and under /without-NAME/ the same folder
// with the file NAME missing, as a page served incompletely.
function serve(directory) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };
  const server = http.createServer((request, response) => {
    let name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const missing = name.match(/^\/without-([^/]+)(\/.*)$/);
    if (missing) name = missing[2];
    const file = path.join(directory, name === '/' ? 'index.html' : name);
    if (!file.startsWith(directory) || !fs.existsSync(file) || !fs.statSync(file).isFile() ||
        (missing && path.basename(file) === missing[1])) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

let server;
let browser;
let page;

async function openPage({ at = '/', width = 1000, height = 900 } = {}) {
  page = await browser.newPage();
  await page.setViewport({ width, height });
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads, eventsEnabled: true });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  // A request that fails (a missing favicon, say) is an error too.
  page.on('response', (response) => {
    if (response.status() >= 400) errors.push(`${response.status()} ${response.url()}`);
  });
  await page.goto(at.startsWith('file:') ? at : `http://127.0.0.1:${server.address().port}${at}`);
  return errors;
}

// Picks files through the page's file input; returns once every card has
// finished.
async function pick(...names) {
  const before = await page.$$eval('.card', (cards) => cards.length);
  const input = await page.$('#picker');
  await input.uploadFile(...names.map((name) => path.join(fixtures, name)));
  await page.waitForFunction((count) => {
    const cards = [...document.querySelectorAll('.card')];
    return cards.length >= count && cards.every((card) => card.dataset.state === 'done' || card.dataset.state === 'failed');
  }, { timeout: 120000 }, before + names.length);
}

const cardFor = (name) => page.waitForSelector(`.card[data-name="${name}"]`);

// The canvas of the card for name, as RGB bytes of its first rows.
async function canvasRgb(name, rows) {
  const card = await page.waitForSelector(`.card[data-name="${name}"][data-painted="true"]`, { timeout: 60000 });
  const base64 = await card.evaluate((card, rows) => {
    const canvas = card.querySelector('canvas');
    const height = rows ?? canvas.height;
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, height).data;
    const rgb = new Uint8Array((data.length / 4) * 3);
    for (let i = 0, o = 0; i < data.length; i += 4) {
      rgb[o++] = data[i];
      rgb[o++] = data[i + 1];
      rgb[o++] = data[i + 2];
    }
    let text = '';
    for (let i = 0; i < rgb.length; i += 0x8000) text += String.fromCharCode(...rgb.subarray(i, i + 0x8000));
    return btoa(text);
  }, rows);
  return Buffer.from(base64, 'base64');
}

// Clicks a card's button and returns the file it downloads.
async function downloadFrom(name, button, fileName) {
  const target = path.join(downloads, fileName);
  fs.rmSync(target, { force: true });
  const card = await cardFor(name);
  await (await card.$(`button.${button}`)).click();
  for (let i = 0; i < 200 && !fs.existsSync(target); i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok(fs.existsSync(target), `${fileName} was not downloaded`);
  return fs.readFileSync(target);
}

const cardData = async (name) => (await cardFor(name)).evaluate((card) => ({
  ...card.dataset,
  message: card.querySelector('.message')?.textContent ?? '',
  note: card.querySelector('.note')?.textContent ?? '',
}));

before(async () => {
  for (const sample of ['desktop.img', 'colours.img']) fs.copyFileSync(path.join(root, 'samples', sample), path.join(fixtures, sample));
  writePbm('odd.pbm', 37, 29, 1);
  writePbm('wide.pbm', 1000, 40, 2);
  run('sh', ['-c', 'pbmtogem odd.pbm > odd.img && pbmtogem wide.pbm > wide.img']);
  // Netpbm's pbmtogem refuses pictures this tall; gemimg writes it.
  writePbm('tall.pbm', 2000, 65535, 3);
  run(gemimg, ['encode', 'tall.pbm', '-o', 'tall.img']);
  writePbm('big.pbm', 4000, 3000, 5);
  run(gemimg, ['encode', 'big.pbm', '-o', 'big.img']);
  const desktop = fs.readFileSync(path.join(fixtures, 'desktop.img'));
  fs.writeFileSync(path.join(fixtures, 'cut.img'), desktop.subarray(0, 300));
  fs.writeFileSync(path.join(fixtures, 'notes.txt'), 'not a picture\n');
  // Sixteen colours, five pixels wide: the last byte of a row holds one
  // pixel. Each row is four planes of one byte: literals and solid runs.
  fs.writeFileSync(path.join(fixtures, 'tiny16.img'), Buffer.from([
    0, 1, 0, 8, 0, 4, 0, 2, 0, 0x55, 0, 0x55, 0, 5, 0, 2,
    0x80, 1, 0xa8, 0x80, 1, 0x70, 0x80, 1, 0x18, 0x81,
    0x01, 0x80, 1, 0x58, 0x81, 0x80, 1, 0x20]));
  fs.writeFileSync(path.join(fixtures, 'eight.img'), Buffer.from([0, 1, 0, 8, 0, 8, 0, 2, 0, 0x55, 0, 0x55, 0, 8, 0, 1, 0x81, 0x81, 0, 0]));
  run(makeXimgFiles, [fixtures]);
  server = await serve(pageDir);
  browser = await puppeteer.launch({
    executablePath: chromiumPath(),
    headless: true,
    userDataDir: path.join(work, 'profile'),
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync',
      ...(process.getuid?.() === 0 ? ['--no-sandbox'] : [])],
  });
});

after(async () => {
  await browser?.close();
  server?.close();
  fs.rmSync(work, { recursive: true, force: true });
});

describe('the folder to serve', () => {
  it('holds the page and nothing of the build', () => {
    assert.deepEqual(fs.readdirSync(pageDir).sort(),
      ['app.js', 'favicon.svg', 'imgweb.js', 'index.html', 'png.js', 'rasters.js', 'style.css', 'worker.js']);
  });
});

describe('decoding IMG files', () => {
  let errors;
  before(async () => {
    errors = await openPage();
    await pick('desktop.img', 'colours.img', 'odd.img', 'wide.img', 'tiny16.img');
  });

  it('shows each picture at its true pixels, as gemimg decodes it', async () => {
    for (const name of ['desktop.img', 'colours.img', 'odd.img', 'wide.img', 'tiny16.img']) {
      const data = await cardData(name);
      assert.equal(data.state, 'done', `${name}: ${data.message}`);
      assert.ok(gemimgRgb(name).equals(await canvasRgb(name)), `${name}: the canvas differs from gemimg decode`);
    }
    assert.deepEqual(errors, []);
  });

  it('describes each picture as gemimg info does', async () => {
    for (const name of ['desktop.img', 'colours.img', 'odd.img']) {
      const [, width, height, planes] = run(gemimg, ['info', name]).toString().match(/: (\d+) x (\d+), (\d+) plane/);
      const data = await cardData(name);
      assert.deepEqual([data.width, data.height, data.planes], [width, height, planes], name);
      const header = fs.readFileSync(path.join(fixtures, name));
      assert.equal(Number(data.pixelWidth), header.readUInt16BE(8), name);
      assert.equal(Number(data.pixelHeight), header.readUInt16BE(10), name);
    }
  });

  it('zooms by whole pixels, nearest neighbour', async () => {
    await page.select('#zoom', '4');
    const shown = await (await cardFor('odd.img')).evaluate((card) => {
      const canvas = card.querySelector('canvas');
      const style = getComputedStyle(canvas);
      return [canvas.width, canvas.height, style.width, style.height, style.imageRendering];
    });
    assert.deepEqual(shown, [37, 29, '148px', '116px', 'pixelated']);
    await page.select('#zoom', '1');
  });

  it('takes files dropped on the drop zone', async () => {
    await page.evaluate(async () => {
      const transfer = new DataTransfer();
      const bytes = await (await fetch('imgweb.js')).arrayBuffer();
      transfer.items.add(new File([bytes], 'dropped.js'));
      document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    });
    await page.waitForSelector('.card[data-name="dropped.js"][data-state="failed"]');
    assert.equal((await cardData('dropped.js')).message, 'dropped.js: not a GEM IMG file');
  });

  after(async () => {
    if (screenshot) await page.screenshot({ path: screenshot, clip: { x: 0, y: 0, width: 1000, height: 900 } });
    await page.close();
  });
});

describe('downloading PNG', () => {
  it('downloads a PNG with the same pixels, in the same kind of PNG as gemimg', async () => {
    for (const [name, kind] of [['desktop.img', 'P4'], ['colours.img', 'P6'], ['odd.img', 'P4'], ['tiny16.img', 'P6'],
      ['sixteen.img', 'P6'], ['one-plane-colours.img', 'P6'], ['one-plane-inverse.img', 'P4']]) {
      // Chromium asks before a page's second download, so one page each.
      await openPage();
      await pick(name);
      const png = await downloadFrom(name, 'png', name.replace('.img', '.png'));
      // 1-bit greyscale, or 4-bit palette, as gemimg writes them.
      const native = run(gemimg, ['decode', name, '-o', '-', '--format', 'png']);
      assert.deepEqual([png[24], png[25]], [native[24], native[25]], `${name}: IHDR depth and colour type`);
      const fromPage = readPnm(run('pngtopnm', [], { input: png }));
      assert.equal(fromPage.magic, kind, name);
      assert.ok(gemimgRgb(name).equals(rgbOf(fromPage)), `${name}: the downloaded PNG differs from gemimg decode`);
      // The same chunks as gemimg's (the image data may be split otherwise),
      // the pixel size in pHYs among them, byte for byte.
      const kinds = (file) => chunksOf(file).map(([type]) => type).filter((type, i, all) => type !== 'IDAT' || all[i - 1] !== 'IDAT');
      assert.deepEqual(kinds(png), kinds(native), `${name}: chunks`);
      const pixelSizeOf = (file) => chunksOf(file).find(([type]) => type === 'pHYs')?.[1];
      assert.deepEqual(pixelSizeOf(png), pixelSizeOf(native), `${name}: pHYs`);
      await page.close();
    }
  });

  it('writes no pixel size where the header gives none, as gemimg', async () => {
    const unsized = fs.readFileSync(path.join(fixtures, 'odd.img'));
    unsized.writeUInt16BE(0, 8);
    fs.writeFileSync(path.join(fixtures, 'unsized.img'), unsized);
    await openPage();
    await pick('unsized.img');
    const types = chunksOf(await downloadFrom('unsized.img', 'png', 'unsized.png')).map(([type]) => type);
    assert.ok(!types.includes('pHYs'), types.join(' '));
    assert.ok(!chunksOf(run(gemimg, ['decode', 'unsized.img', '-o', '-', '--format', 'png'])).some(([type]) => type === 'pHYs'));
    await page.close();
  });
});

describe('XIMG files', () => {
  const readable = ['sixteen.img', 'narrow.img', 'dark.img', 'one-plane-colours.img', 'one-plane-mono.img',
    'one-plane-inverse.img'];
  let refused;
  before(async () => {
    refused = fs.readFileSync(path.join(fixtures, 'refused.txt'), 'utf8').trim().split('\n').map((line) => line.split('\t'));
    await openPage();
    await pick(...readable, ...refused.map(([name]) => name));
  });

  it('shows them in their own colours, as FFmpeg and gemimg decode them', async () => {
    for (const name of readable) {
      const data = await cardData(name);
      assert.equal(data.state, 'done', `${name}: ${data.message}`);
      const shown = await canvasRgb(name);
      assert.ok(ffmpegRgb(name).equals(shown), `${name}: the canvas differs from FFmpeg's decode`);
      assert.ok(gemimgRgb(name).equals(shown), `${name}: the canvas differs from gemimg decode`);
    }
  });

  it('names the palette beside the planes of the file', async () => {
    for (const name of readable) {
      const [, planes, colours] = run(gemimg, ['info', name]).toString().match(/(\d+) planes?, .*XIMG palette of (\d+) colours/);
      const card = await cardFor(name);
      assert.equal((await cardData(name)).planes, planes, name);
      const info = await card.evaluate((card) => card.querySelector('.info').textContent);
      assert.match(info, new RegExp(`XIMG palette of ${colours} colours$`), name);
    }
  });

  it('refuses the others in the words every host uses', async () => {
    for (const [name, words] of refused) {
      const data = await cardData(name);
      assert.equal(data.state, 'failed', name);
      assert.equal(data.message, `${name}: ${words}`);
      assert.equal(data.message, gemimgRefusal('decode', name));
    }
  });

  after(() => page.close());
});

describe('a picture wider than a canvas', () => {
  it('shows an overview, full resolution where zoomed, and downloads every pixel', async () => {
    writePbm('broad.pbm', 40000, 3, 4);
    run(gemimg, ['encode', 'broad.pbm', '-o', 'broad.img']);
    await openPage();
    await pick('broad.img');
    const data = await cardData('broad.img');
    assert.equal(data.state, 'done');
    assert.equal(data.scale, '2');
    assert.match(data.note, /^Too large to show whole: shown as an overview, one pixel for each 2 × 2; zoom in/);
    const whole = gemimgRgb('broad.img');
    assert.ok(overviewOf(whole, 40000, 3, 2).equals(await canvasRgb('broad.img')));
    // At 1x the part in sight is decoded again at its own pixels.
    await page.select('#zoom', '1');
    const detail = await page.waitForSelector('.card[data-name="broad.img"][data-detail] canvas.detail:not([hidden])');
    const [x, y, width, height] = (await cardData('broad.img')).detail.split(',').map(Number);
    assert.deepEqual([x, y, height], [0, 0, 3]);
    assert.ok(width > 100 && width < 2000, `${width} columns in sight`);
    const shown = await detail.evaluate((canvas) => {
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      return [...data].filter((_, i) => i % 4 !== 3);
    });
    assert.ok(cropOf(whole, 40000, x, y, width, height).equals(Buffer.from(shown)));
    const png = await downloadFrom('broad.img', 'png', 'broad.png');
    assert.ok(whole.equals(rgbOf(readPnm(run('pngtopnm', [], { input: png })))));
    await page.close();
  });
});

describe('refused and corrupt files', () => {
  before(async () => {
    await openPage();
    await pick('cut.img', 'notes.txt', 'eight.img');
  });

  it('says what gemimg says', async () => {
    for (const name of ['cut.img', 'notes.txt', 'eight.img']) {
      const data = await cardData(name);
      assert.equal(data.state, 'failed', name);
      assert.equal(data.message, gemimgRefusal('decode', name), name);
    }
  });

  it('still shows the rows before the fault, and saves them, the rest white', async () => {
    const data = await cardData('cut.img');
    const rows = Number(data.message.match(/after row (\d+) of/)[1]);
    assert.ok(rows > 0);
    assert.equal(Number(data.rows), rows);
    const whole = gemimgRgb('desktop.img');
    assert.ok(whole.subarray(0, rows * 320 * 3).equals(await canvasRgb('cut.img', rows)));
    const button = await (await cardFor('cut.img')).$('button.png');
    assert.equal(await button.evaluate((button) => button.textContent), 'Download partial PNG');
    const saved = readPnm(run('pngtopnm', [], { input: await downloadFrom('cut.img', 'png', 'cut-partial.png') }));
    assert.match((await cardData('cut.img')).message, /; the PNG is partial, the rest of it white$/);
    assert.deepEqual([saved.width, saved.height], [320, 200]);
    const pixels = rgbOf(saved);
    assert.ok(whole.subarray(0, rows * 320 * 3).equals(pixels.subarray(0, rows * 320 * 3)));
    assert.ok(pixels.subarray(rows * 320 * 3).every((value) => value === 255));
  });

  after(() => page.close());
});

// The files every host is held to gemimg over (tests/hosts/make_corpus.sh),
// with the differences that tests/hosts/known_differences.txt names.
describe("the hosts' corpus", () => {
  const corpus = path.join(fixtures, 'corpus');
  let names = [];
  const known = new Map();
  before(async () => {
    execFileSync(path.join(root, 'tests/hosts/make_corpus.sh'), [corpus, makeXimgFiles]);
    names = fs.readdirSync(corpus).sort();
    const table = fs.readFileSync(path.join(root, 'tests/hosts/known_differences.txt'), 'utf8');
    for (const line of table.split('\n')) {
      const [host, name, why] = line.split('\t');
      if (!line.startsWith('#') && host === 'web') known.set(name, why);
    }
    await openPage();
    await pick(...names.map((name) => path.join('corpus', name)));
  });

  it('shows every file as gemimg decodes it, or says what gemimg says', async () => {
    const problems = [];
    for (const name of names) {
      const decoded = spawnSync(gemimg, ['decode', name, '-o', '-', '--format', 'ppm', '-q'], { cwd: corpus, maxBuffer: 1 << 30 });
      const data = await cardData(name);
      let problem = null;
      if (decoded.status === 0) {
        const expected = readPnm(decoded.stdout);
        if (data.state !== 'done') problem = `gemimg decodes it; the page says ${data.message}`;
        else if (`${data.width} x ${data.height}` !== `${expected.width} x ${expected.height}`) problem = `${data.width} x ${data.height}`;
        else if (!rgbOf(expected).equals(await canvasRgb(name))) problem = 'the canvas differs from gemimg decode';
      } else {
        const words = decoded.stderr.toString().split('\n')[0].replace(/^gemimg: /, '');
        if (data.state !== 'failed') problem = `the page shows it; gemimg says ${words}`;
        else if (data.message !== words) problem = `the page says "${data.message}"; gemimg says "${words}"`;
      }
      if (known.has(name) && problem === null) problems.push(`${name}: agrees now; its line in known_differences.txt can go`);
      else if (!known.has(name) && problem !== null) problems.push(`${name}: ${problem}`);
    }
    assert.deepEqual(problems, []);
  });

  after(() => page.close());
});

describe('a large decode', () => {
  it('runs in the worker: the page keeps ticking and the progress bar moves', async () => {
    await openPage();
    await page.evaluate(() => {
      window.ticks = [];
      window.timer = setInterval(() => window.ticks.push(performance.now()), 10);
      // The bar as each batch of rows arrives.
      window.progressSeen = [];
      new MutationObserver((changes) => {
        for (const change of changes) {
          const card = change.target;
          if (change.attributeName === 'data-rows' && card.dataset.state === 'decoding') {
            window.progressSeen.push([Number(card.dataset.rows), card.querySelector('progress').value]);
          }
        }
      }).observe(document.getElementById('cards'), { attributes: true, subtree: true });
    });
    await pick('tall.img');
    const { ticks, progressSeen, max } = await page.evaluate(() => {
      clearInterval(window.timer);
      return { ticks: window.ticks, progressSeen: window.progressSeen, max: Number(document.querySelector('.card').dataset.height) };
    });
    assert.equal(max, 65535);
    const gaps = ticks.slice(1).map((t, i) => t - ticks[i]);
    assert.ok(Math.max(...gaps) < 250, `the main thread stalled for ${Math.max(...gaps)} ms`);
    const between = progressSeen.filter(([rows]) => rows > 0 && rows < max);
    assert.ok(between.length >= 10, `the progress bar moved ${between.length} times`);
    for (const [rows, value] of progressSeen) assert.equal(value, rows);
    const data = await cardData('tall.img');
    assert.equal(data.state, 'done', data.message);
    assert.equal(Number(data.rows), 65535);
    // Too large for the budget: an overview, a sixth of each side.
    assert.equal(data.scale, '6');
    const whole = gemimgRgb('tall.img');
    const overview = overviewOf(whole.subarray(0, 2000 * 3 * 600), 2000, 600, 6);
    assert.ok(overview.equals(await canvasRgb('tall.img', 100)));
    const png = await downloadFrom('tall.img', 'png', 'tall.png');
    assert.ok(whole.equals(rgbOf(readPnm(run('pngtopnm', [], { input: png })))));
    await page.close();
  });
});

describe('encoding PNG and PNM files to IMG', () => {
  // Pictures with greys, colours, transparency and odd sizes, in the forms
  // that the page reads: each is encoded in the page and by gemimg encode.
  const sources = [];
  before(() => {
    const width = 67;
    const height = 41;
    const grey = Buffer.alloc(width * height);
    const colour = Buffer.alloc(width * height * 3);
    const deep = Buffer.alloc(width * height * 2);
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const i = y * width + x;
        grey[i] = (x * 255 / (width - 1) + y * 3) & 0xff;
        colour.set([(x * 4) & 0xff, (y * 6) & 0xff, (x * y) & 0xff], 3 * i);
        deep.writeUInt16BE((x * 977 + y * 131) & 0xffff, 2 * i);
      }
    }
    const write = (name, header, pixels) => fs.writeFileSync(path.join(fixtures, name), Buffer.concat([Buffer.from(header), pixels]));
    write('grey.pgm', `P5\n# a comment\n${width} ${height}\n255\n`, grey);
    write('colour.ppm', `P6\n${width} ${height}\n255\n`, colour);
    write('deep.pgm', `P5\n${width} ${height}\n65535\n`, deep);
    write('cutoff.ppm', `P6\n${width} ${height}\n255\n`, colour.subarray(0, colour.length / 2));
    run('sh', ['-c', [
      'pnmtopng grey.pgm > grey.png',
      'pnmtopng colour.ppm > colour.png',
      'pnmtopng deep.pgm > deep.png',
      'pnmtopng -interlace colour.ppm > laced.png',
      'pnmtopng -transparent =rgb:00/00/00 colour.ppm > keyed.png',
      'pamtopnm < odd.pbm | pnmtopng > bits.png',
      'pnmtoplainpnm colour.ppm > plain.ppm',
      'pnmtoplainpnm grey.pgm > plaingrey.pgm',
      'pnmtoplainpnm odd.pbm > plainbits.pbm',
      'pnmquant 16 colour.ppm 2>/dev/null | pnmtopng -transparent =rgb:00/00/00 > indexed.png',
      // Alpha, laid over white before the luminance: RGB and grey with an
      // alpha channel, and a palette of partly transparent greys.
      'pnmtopng -alpha=grey.pgm colour.ppm > alpha.png',
      'pnmtopng -force -alpha=grey.pgm grey.pgm > greyalpha.png',
      'pnmtopng -alpha=grey.pgm grey.pgm > palettealpha.png',
    ].join(' && ')]);
    // A PNG with a pixel size (pHYs) of 42 x 21 micrometres, which the
    // header keeps, as gemimg encode keeps it.
    const sized = fs.readFileSync(path.join(fixtures, 'odd.img'));
    sized.writeUInt16BE(42, 8);
    sized.writeUInt16BE(21, 10);
    fs.writeFileSync(path.join(fixtures, 'sizedsource.img'), sized);
    run(gemimg, ['decode', 'sizedsource.img', '-o', 'sized.png']);
    sources.push('grey.pgm', 'colour.ppm', 'deep.pgm', 'grey.png', 'colour.png', 'deep.png', 'laced.png',
      'keyed.png', 'bits.png', 'indexed.png', 'plain.ppm', 'plaingrey.pgm', 'plainbits.pbm', 'odd.pbm', 'sized.png',
      'alpha.png', 'greyalpha.png', 'palettealpha.png');
  });

  const choices = [
    { name: 'the default threshold', args: [], set: { dither: false, threshold: 128, invert: false } },
    { name: 'threshold 90, inverted', args: ['--threshold', '90', '--invert'], set: { dither: false, threshold: 90, invert: true } },
    { name: 'dither', args: ['--dither'], set: { dither: true, threshold: 128, invert: false } },
    { name: 'the threshold field left empty', args: [], set: { dither: false, threshold: '', invert: false } },
    { name: 'threshold 0', args: ['--threshold', '0'], set: { dither: false, threshold: 0, invert: false } },
    { name: 'threshold 255', args: ['--threshold', '255'], set: { dither: false, threshold: 255, invert: false } },
  ];

  async function choose(set) {
    await page.evaluate(({ dither, threshold, invert }) => {
      document.querySelector(`input[name=reduction][value=${dither ? 'dither' : 'threshold'}]`).checked = true;
      document.getElementById('threshold').value = String(threshold);
      document.getElementById('invert').checked = invert;
    }, set);
  }

  const encodedCard = (source) => page.waitForSelector(`.card[data-source="${source}"]`);
  async function encodedBytes(source) {
    const card = await encodedCard(source);
    const base64 = await card.evaluate((card) => {
      let text = '';
      for (let i = 0; i < card.encoded.length; i += 0x8000) text += String.fromCharCode(...card.encoded.subarray(i, i + 0x8000));
      return btoa(text);
    });
    return Buffer.from(base64, 'base64');
  }

  for (const choice of choices) {
    it(`writes what gemimg encode writes, with ${choice.name}, and gemtopnm reads it`, async () => {
      const errors = await openPage();
      await choose(choice.set);
      await pick(...sources);
      for (const source of sources) {
        const state = await (await encodedCard(source)).evaluate((card) => [card.dataset.state, card.querySelector('.message')?.textContent]);
        assert.equal(state[0], 'done', `${source}: ${state[1]}`);
        const fromPage = await encodedBytes(source);
        const expected = path.join(work, 'expected.img');
        run(gemimg, ['encode', source, '-o', expected, ...choice.args]);
        assert.ok(fs.readFileSync(expected).equals(fromPage), `${source}: the page's IMG differs from gemimg encode's`);
        if (source === 'sized.png') assert.deepEqual([fromPage.readUInt16BE(8), fromPage.readUInt16BE(10)], [42, 21]);
        // Netpbm reads the page's file to the pixels that the page shows.
        const pixels = rgbOf(readPnm(run('gemtopnm', [], { input: fromPage })));
        const name = source.replace(/\.[^.]*$/, '.img');
        const card = await encodedCard(source);
        assert.equal(await card.evaluate((card) => card.dataset.name), name);
        assert.ok(pixels.equals(await canvasRgb(name)), `${source}: the page shows other pixels than gemtopnm reads`);
      }
      assert.deepEqual(errors, []);
      await page.close();
    });
  }

  it('downloads the IMG file', async () => {
    await openPage();
    await choose(choices[2].set);
    await pick('colour.png');
    const file = await downloadFrom('colour.img', 'img', 'colour.img');
    const expected = path.join(work, 'expected.img');
    run(gemimg, ['encode', 'colour.png', '-o', expected, '--dither']);
    assert.ok(fs.readFileSync(expected).equals(file));
    await page.close();
  });

  it('says what gemimg says about files it cannot encode', async () => {
    const png = fs.readFileSync(path.join(fixtures, 'colour.png'));
    const cuts = [30, 60, png.length - 40];
    cuts.forEach((length) => fs.writeFileSync(path.join(fixtures, `cut${length}.png`), png.subarray(0, length)));
    // Headers of no pixels, which no reader of GEM IMG files takes either.
    const noColumnsPng = Buffer.from(png);
    noColumnsPng.writeUInt32BE(0, 16);
    noColumnsPng.writeUInt32BE(crc32(noColumnsPng.subarray(12, 29)), 29);
    const empty = { 'no-columns.pbm': 'P4\n0 5\n', 'no-rows.pgm': 'P5\n5 0\n255\n', 'no-columns.png': noColumnsPng };
    Object.entries(empty).forEach(([name, header]) => fs.writeFileSync(path.join(fixtures, name), header));
    await openPage();
    await pick('cutoff.ppm', ...Object.keys(empty), ...cuts.map((length) => `cut${length}.png`));
    const messageOf = async (name) => (await encodedCard(name)).evaluate((card) => card.querySelector('.message').textContent);
    for (const name of ['cutoff.ppm', ...Object.keys(empty)]) {
      assert.equal(await messageOf(name), gemimgRefusal('encode', name), name);
      assert.equal(await (await encodedCard(name)).evaluate((card) => card.encoded === undefined), true, `${name} offers an IMG`);
    }
    // libpng's own detail after the last colon is its own.
    const withoutDetail = (message) => message.replace(/: [^:]*$/, '');
    for (const length of cuts) {
      const name = `cut${length}.png`;
      assert.equal(withoutDetail(await messageOf(name)), withoutDetail(gemimgRefusal('encode', name)), name);
    }
    await page.close();
  });
});

describe('hostile sizes', () => {
  // The browser's processes, measured while the page works; the test stops
  // the browser long before it could take the machine.
  const LIMIT = 4 * 2 ** 30;
  async function peakWhile(work) {
    const root = browser.process().pid;
    let peak = 0;
    const timer = setInterval(() => {
      peak = Math.max(peak, treeRss(root));
      if (peak > LIMIT) {
        console.log(`# killed the browser at ${Math.round(peak / 2 ** 20)} MiB`);
        browser.process().kill('SIGKILL');
      }
    }, 100);
    try {
      await work();
    } finally {
      clearInterval(timer);
    }
    return Math.max(peak, treeRss(root));
  }

  before(async () => {
    // 65535 x 65535 white: a row of white runs, repeated 255 rows at a time.
    const runs = [];
    for (let left = 8192; left > 0; left -= Math.min(left, 127)) runs.push(Math.min(left, 127));
    const bomb = [0, 1, 0, 8, 0, 1, 0, 2, 0, 0x55, 0, 0x55, 0xff, 0xff, 0xff, 0xff];
    for (let left = 65535; left > 0; left -= Math.min(left, 255)) bomb.push(0, 0, 0xff, Math.min(left, 255), ...runs);
    fs.writeFileSync(path.join(fixtures, 'bomb.img'), Buffer.from(bomb));
    // 65535 x 65535 grey, a valid PNG of a few megabytes.
    const deflate = zlib.createDeflate({ level: 9 });
    const parts = [];
    deflate.on('data', (data) => parts.push(data));
    const rows = Buffer.alloc(16 * 65536, 200);
    for (let i = 0; i < 16; i++) rows[i * 65536] = 0;
    for (let y = 0; y < 65535; y += 16) {
      const count = Math.min(16, 65535 - y);
      if (!deflate.write(rows.subarray(0, count * 65536))) await new Promise((resolve) => deflate.once('drain', resolve));
    }
    deflate.end();
    await new Promise((resolve) => deflate.on('end', resolve));
    const chunk = (type, data) => {
      const out = Buffer.alloc(12 + data.length);
      out.writeUInt32BE(data.length, 0);
      out.write(type, 4, 'latin1');
      data.copy(out, 8);
      out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
      return out;
    };
    const header = Buffer.from([0, 0, 0xff, 0xff, 0, 0, 0xff, 0xff, 8, 0, 0, 0, 0]);
    fs.writeFileSync(path.join(fixtures, 'huge.png'), Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
      chunk('IHDR', header), chunk('IDAT', Buffer.concat(parts)), chunk('IEND', Buffer.alloc(0))]));
  });

  it('shows a 17 KB file of 65535 x 65535 pixels as an overview, within a few hundred megabytes', async () => {
    assert.ok(fs.statSync(path.join(fixtures, 'bomb.img')).size < 18000);
    await openPage();
    await new Promise((resolve) => setTimeout(resolve, 500));
    const idle = treeRss(browser.process().pid);
    const peak = await peakWhile(async () => {
      await pick('bomb.img');
      await page.waitForSelector('.card[data-name="bomb.img"][data-painted="true"]', { timeout: 120000 });
    });
    const data = await cardData('bomb.img');
    assert.equal(data.state, 'done', data.message);
    assert.deepEqual([data.width, data.height, data.scale, data.rows], ['65535', '65535', '32', '65535']);
    const shown = await (await cardFor('bomb.img')).evaluate((card) => [...card.querySelectorAll('canvas.strip')].reduce((sum, c) => sum + c.width * c.height, 0));
    assert.equal(shown, 2048 * 2048);
    console.log(`# bomb.img: ${Math.round((peak - idle) / 2 ** 20)} MiB above idle`);
    assert.ok(peak - idle < 250 * 2 ** 20, `the browser grew by ${Math.round((peak - idle) / 2 ** 20)} MiB`);
    await page.close();
  });

  it('encodes a 4 MB PNG of 65535 x 65535 pixels a row at a time, within a few hundred megabytes', async () => {
    await openPage();
    await new Promise((resolve) => setTimeout(resolve, 500));
    const idle = treeRss(browser.process().pid);
    const peak = await peakWhile(async () => {
      await pick('huge.png');
      await page.waitForSelector('.card[data-name="huge.img"][data-painted="true"]', { timeout: 300000 });
    });
    const data = await cardData('huge.img');
    assert.equal(data.state, 'done', data.message);
    assert.deepEqual([data.width, data.height], ['65535', '65535']);
    console.log(`# huge.png: ${Math.round((peak - idle) / 2 ** 20)} MiB above idle`);
    assert.ok(peak - idle < 600 * 2 ** 20, `the browser grew by ${Math.round((peak - idle) / 2 ** 20)} MiB`);
    // Grey 200 is lighter than the threshold: every pixel white, as gemimg makes it.
    const expected = path.join(work, 'huge.img');
    run(gemimg, ['encode', 'huge.png', '-o', expected]);
    const file = await (await cardFor('huge.img')).evaluate((card) => [...card.encoded.subarray(0, 64)]);
    assert.deepEqual(Buffer.from(file), fs.readFileSync(expected).subarray(0, 64));
    await page.close();
  });

  it('says a PNG is too large, not damaged, when it is too large', async () => {
    const header = (width, height, interlace) => {
      const png = fs.readFileSync(path.join(fixtures, 'colour.png'));
      const data = Buffer.from(png);
      data.writeUInt32BE(width, 16);
      data.writeUInt32BE(height, 20);
      data[28] = interlace;
      data.writeUInt32BE(crc32(data.subarray(12, 29)), 29);
      return data;
    };
    fs.writeFileSync(path.join(fixtures, 'wide.png'), header(70000, 10, 0));
    fs.writeFileSync(path.join(fixtures, 'laced-huge.png'), header(40000, 40000, 1));
    fs.writeFileSync(path.join(fixtures, 'beyond.png'), header(3000000000, 1, 0));
    await openPage();
    await pick('wide.png', 'laced-huge.png', 'beyond.png');
    const messageOf = async (name) => (await page.waitForSelector(`.card[data-source="${name}"]`)).evaluate((card) => card.querySelector('.message').textContent);
    assert.equal(await messageOf('wide.png'), gemimgRefusal('encode', 'wide.png'));
    // Beyond what PNG allows: unreadable, in libpng's detail for gemimg.
    const withoutDetail = (message) => message.replace(/: [^:]*$/, '');
    assert.equal(withoutDetail(await messageOf('beyond.png')), withoutDetail(gemimgRefusal('encode', 'beyond.png')));
    assert.equal(await messageOf('laced-huge.png'),
      'laced-huge.png: an interlaced PNG of 40000 x 40000 pixels is too large for this page, which reads at most 256 MiB of interlaced image data');
    await page.close();
  });
});

describe('failures that show', () => {
  it('puts the state and message of a card at its top, in sight', async () => {
    // 4000 x 3000 cut in its rows: the rows before the fault fill the view.
    const big = fs.readFileSync(path.join(fixtures, 'big.img'));
    fs.writeFileSync(path.join(fixtures, 'bigcut.img'), big.subarray(0, Math.floor(big.length * 0.8)));
    await openPage({ width: 1000, height: 800 });
    await pick('bigcut.img');
    const data = await cardData('bigcut.img');
    assert.equal(data.state, 'failed');
    assert.equal(data.message, gemimgRefusal('decode', 'bigcut.img'));
    const [message, view, height] = await (await cardFor('bigcut.img')).evaluate((card) => [
      card.querySelector('.message').getBoundingClientRect().bottom, card.querySelector('.view').getBoundingClientRect().top, innerHeight]);
    assert.ok(message < height, `the message ends at y = ${message} in a window of ${height}`);
    assert.ok(message <= view, 'the message is above the picture');
    // What came before the fault can still be saved.
    assert.equal(await (await cardFor('bigcut.img')).evaluate((card) => card.querySelector('button.png').disabled), false);
    await page.close();
  });

  const brokenPages = [
    { name: 'opened from a file', at: () => `file://${pageDir}/index.html`, says: /opened as a file/ },
    { name: 'whose worker script is missing', at: () => '/without-worker.js/', says: /worker script/ },
    { name: 'whose module is missing', at: () => '/without-imgweb.js/', says: /worker script/ },
  ];
  for (const broken of brokenPages) {
    it(`says so on a page ${broken.name}, and fails every card with it`, async () => {
      await openPage({ at: broken.at() });
      const alert = await page.waitForSelector('#page-alert:not([hidden])', { timeout: 10000 });
      const text = await alert.evaluate((node) => [node.textContent, node.getAttribute('role')]);
      assert.match(text[0], broken.says);
      assert.equal(text[1], 'alert');
      await pick('odd.img');
      const data = await cardData('odd.img');
      assert.deepEqual([data.state, data.message], ['failed', `odd.img: ${text[0]}`]);
      await page.close();
    });
  }
});

describe('the main thread with large pictures', () => {
  // Records the page's long tasks (50 ms or more) from now on.
  const watchLongTasks = () => page.evaluate(() => {
    window.longTasks = [];
    new PerformanceObserver((list) => window.longTasks.push(...list.getEntries().map((entry) => entry.duration)))
      .observe({ type: 'longtask' });
  });

  it('has no long task while eight large cards decode and paint at once', async () => {
    const names = Array.from({ length: 8 }, (_, i) => `big${i}.img`);
    names.forEach((name) => fs.copyFileSync(path.join(fixtures, 'big.img'), path.join(fixtures, name)));
    await openPage();
    await watchLongTasks();
    await pick(...names);
    for (const name of names) await page.waitForSelector(`.card[data-name="${name}"][data-painted="true"]`, { timeout: 60000 });
    const longTasks = await page.evaluate(() => window.longTasks);
    assert.deepEqual(longTasks, [], `long tasks of ${longTasks.join(', ')} ms`);
    await page.close();
  });

  it('has no long task while Download PNG writes a picture of 2000 x 65535', async () => {
    await openPage();
    await pick('tall.img');
    await page.waitForSelector('.card[data-name="tall.img"][data-painted="true"]', { timeout: 60000 });
    await watchLongTasks();
    const png = await downloadFrom('tall.img', 'png', 'tall.png');
    assert.ok(gemimgRgb('tall.img').equals(rgbOf(readPnm(run('pngtopnm', [], { input: png })))));
    const longTasks = await page.evaluate(() => window.longTasks);
    assert.deepEqual(longTasks, [], `long tasks of ${longTasks.join(', ')} ms`);
    await page.close();
  });
});

describe('accessibility and conventions', () => {
  let errors;
  before(async () => {
    errors = await openPage();
    await pick('desktop.img', 'notes.txt');
  });

  // The accessibility tree as Chromium gives it to a screen reader.
  const tree = async () => {
    const nodes = [];
    const walk = (node) => {
      nodes.push(node);
      (node.children ?? []).forEach(walk);
    };
    walk(await page.accessibility.snapshot({ interestingOnly: false }));
    return nodes;
  };

  it('names every control, the drop zone as a button and each picture as an image', async () => {
    const nodes = await tree();
    const find = (role, name) => nodes.find((node) => node.role === role && name.test(node.name ?? ''));
    assert.ok(find('button', /^Drop files here, or choose files$/), 'the drop zone');
    assert.ok(find('spinbutton', /darker than/), 'the threshold field');
    assert.ok(find('radio', /^Threshold/) && find('radio', /dither/), 'the reductions');
    assert.ok(find('combobox', /^Zoom/), 'the zoom');
    assert.ok(find('image', /^desktop\.img, 320 × 200 pixels, 1 plane$/), 'the picture');
    assert.ok(find('button', /^Download PNG$/) && find('button', /^Remove desktop\.img$/), 'the card buttons');
    for (const node of nodes.filter((node) => ['button', 'spinbutton', 'combobox', 'radio', 'checkbox', 'image'].includes(node.role))) {
      assert.ok((node.name ?? '').trim() !== '', `a ${node.role} without a name`);
    }
    assert.deepEqual(errors, []);
  });

  it('announces failures and finished pictures in a live region', async () => {
    const [role, live, lines] = await page.$eval('#announcements', (node) => [node.getAttribute('role'), node.getAttribute('aria-live'), [...node.children].map((line) => line.textContent)]);
    assert.deepEqual([role, live], ['log', 'polite']);
    assert.ok(lines.includes('notes.txt: not a GEM IMG file'), lines.join(' | '));
    assert.ok(lines.includes('desktop.img: 320 × 200 pixels, 1 plane, pixel 85 × 85 µm'), lines.join(' | '));
  });

  it('refuses a threshold gemimg refuses, in its words', async () => {
    for (const typed of ['300', '-1', '12.5']) {
      await page.$eval('#threshold', (field, value) => { field.value = value; }, typed);
      await pick('grey.pgm');
      const card = await page.waitForSelector('.card[data-source="grey.pgm"]');
      const message = await card.evaluate((node) => node.querySelector('.message').textContent);
      const gemimgSays = gemimgRefusal('encode', `--threshold=${typed}`).split('\n')[0];
      assert.equal(message, `grey.pgm: ${gemimgSays.replace(/^--threshold/, 'the threshold')}`);
      assert.equal(await page.$eval('#threshold', (field) => field.getAttribute('aria-invalid')), 'true');
      await card.evaluate((node) => node.querySelector('button.remove').click());
    }
    await page.$eval('#threshold', (field) => { field.value = '128'; });
  });

  it('follows the dark colour scheme', async () => {
    const colours = async () => page.evaluate(() => [getComputedStyle(document.documentElement).backgroundColor, getComputedStyle(document.body).color]);
    const light = await colours();
    await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
    const dark = await colours();
    await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
    assert.notDeepEqual(dark, light);
  });

  it('removes one card, or all of them', async () => {
    await (await cardFor('notes.txt')).evaluate((card) => card.querySelector('button.remove').click());
    assert.deepEqual(await page.$$eval('.card', (cards) => cards.map((card) => card.dataset.name)), ['desktop.img']);
    await page.click('#clear');
    assert.equal(await page.$$eval('.card', (cards) => cards.length), 0);
  });

  it('fits a large picture into a narrow window', async () => {
    await page.setViewport({ width: 375, height: 700 });
    await pick('big.img');
    const [stage, room] = await (await cardFor('big.img')).evaluate((card) => [card.querySelector('.stage').getBoundingClientRect().width, innerWidth]);
    assert.ok(stage <= room, `${stage} px wide in a window of ${room}`);
    await page.select('#zoom', '1');
    assert.equal(await (await cardFor('big.img')).evaluate((card) => card.querySelector('.stage').getBoundingClientRect().width), 4000);
  });

  after(() => page.close());
});
