// SPDX-License-Identifier: MIT
// The page in a real browser: the system's Chromium, headless, driven by
// puppeteer-core, the page served from the build folder by a static server
// of the test's own. Every picture the page shows or writes is compared with
// what gemimg (the native build) and Netpbm make of the same file.
//
//   node web/tests/browser_test.mjs --page build-web/page --gemimg build/gemimg
//                                   [--screenshot web/screenshot.png]
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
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
// What gemimg says about a file it cannot convert, without "gemimg: ".
function gemimgRefusal(command, name) {
  const output = path.join(work, command === 'decode' ? 'refused.png' : 'refused.img');
  const done = spawnSync(gemimg, [command, name, '-o', output], { cwd: fixtures, encoding: 'utf8' });
  assert.notEqual(done.status, 0);
  return done.stderr.trim().replace(/^gemimg: /, '');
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

function serve(directory) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = path.join(directory, name === '/' ? 'index.html' : name);
    if (!file.startsWith(directory) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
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

async function openPage() {
  page = await browser.newPage();
  await page.setViewport({ width: 1000, height: 900 });
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads, eventsEnabled: true });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  // A request that fails (a missing favicon, say) is an error too.
  page.on('response', (response) => {
    if (response.status() >= 400) errors.push(`${response.status()} ${response.url()}`);
  });
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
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

const cardData = async (name) => (await cardFor(name)).evaluate((card) => ({ ...card.dataset, message: card.querySelector('.message')?.textContent ?? '' }));

before(async () => {
  for (const sample of ['desktop.img', 'colours.img']) fs.copyFileSync(path.join(root, 'samples', sample), path.join(fixtures, sample));
  writePbm('odd.pbm', 37, 29, 1);
  writePbm('wide.pbm', 1000, 40, 2);
  run('sh', ['-c', 'pbmtogem odd.pbm > odd.img && pbmtogem wide.pbm > wide.img']);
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
    for (const [name, kind] of [['desktop.img', 'P4'], ['colours.img', 'P6'], ['odd.img', 'P4'], ['tiny16.img', 'P6']]) {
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
      await page.close();
    }
  });
});

describe('a picture wider than a canvas', () => {
  it('shows the columns a canvas holds and downloads every one', async () => {
    writePbm('broad.pbm', 40000, 3, 4);
    run(gemimg, ['encode', 'broad.pbm', '-o', 'broad.img']);
    await openPage();
    await pick('broad.img');
    const data = await cardData('broad.img');
    assert.equal(data.state, 'done');
    assert.equal(data.message, 'Shown up to 32767 pixels wide; the PNG has all 40000.');
    const whole = gemimgRgb('broad.img');
    const shown = await canvasRgb('broad.img');
    for (let y = 0; y < 3; y++) {
      assert.ok(whole.subarray(y * 40000 * 3, (y * 40000 + 32767) * 3).equals(shown.subarray(y * 32767 * 3, (y + 1) * 32767 * 3)), `row ${y}`);
    }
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

  it('still shows the rows before the fault', async () => {
    const data = await cardData('cut.img');
    const rows = Number(data.message.match(/after row (\d+) of/)[1]);
    assert.ok(rows > 0);
    assert.equal(Number(data.rows), rows);
    const whole = gemimgRgb('desktop.img');
    assert.ok(whole.subarray(0, rows * 320 * 3).equals(await canvasRgb('cut.img', rows)));
  });

  after(() => page.close());
});

describe('a large decode', () => {
  it('runs in the worker: the page keeps ticking and the progress bar moves', async () => {
    // Netpbm's pbmtogem refuses pictures this tall; gemimg writes it.
    writePbm('tall.pbm', 2000, 65535, 3);
    run(gemimg, ['encode', 'tall.pbm', '-o', 'tall.img']);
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
    // The first rows on the canvas, and every row in the PNG.
    const whole = gemimgRgb('tall.img');
    assert.ok(whole.subarray(0, 2000 * 3 * 100).equals(await canvasRgb('tall.img', 100)));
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
    ].join(' && ')]);
    sources.push('grey.pgm', 'colour.ppm', 'deep.pgm', 'grey.png', 'colour.png', 'deep.png', 'laced.png',
      'keyed.png', 'bits.png', 'indexed.png', 'plain.ppm', 'plaingrey.pgm', 'plainbits.pbm', 'odd.pbm');
  });

  const choices = [
    { name: 'the default threshold', args: [], set: { dither: false, threshold: 128, invert: false } },
    { name: 'threshold 90, inverted', args: ['--threshold', '90', '--invert'], set: { dither: false, threshold: 90, invert: true } },
    { name: 'dither', args: ['--dither'], set: { dither: true, threshold: 128, invert: false } },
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
    await openPage();
    await pick('cutoff.ppm', ...cuts.map((length) => `cut${length}.png`));
    const messageOf = async (name) => (await encodedCard(name)).evaluate((card) => card.querySelector('.message').textContent);
    assert.equal(await messageOf('cutoff.ppm'), gemimgRefusal('encode', 'cutoff.ppm'));
    // libpng's own detail after the last colon is its own.
    const withoutDetail = (message) => message.replace(/: [^:]*$/, '');
    for (const length of cuts) {
      const name = `cut${length}.png`;
      assert.equal(withoutDetail(await messageOf(name)), withoutDetail(gemimgRefusal('encode', name)), name);
    }
    await page.close();
  });
});
