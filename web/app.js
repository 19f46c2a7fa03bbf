// SPDX-License-Identifier: MIT
// The page: files in from the drop zone or the picker, a card for each,
// the module's work done in the worker. An IMG file is decoded and drawn
// at its true pixels; a PNG, PBM, PGM or PPM file is encoded to a
// one-plane IMG file, which is then decoded and drawn the same way.
'use strict';

const worker = new Worker('worker.js');
const listeners = new Map();
let nextId = 1;

worker.onmessage = (event) => {
  const listener = listeners.get(event.data.id);
  if (listener) listener(event.data);
};

function request(message, listener) {
  const id = nextId++;
  listeners.set(id, (reply) => {
    if (reply.type === 'done' || reply.type === 'encoded') listeners.delete(id);
    listener(reply);
  });
  const transfer = message.bytes ? [message.bytes.buffer] : [];
  worker.postMessage({ ...message, id }, transfer);
}

const cards = document.getElementById('cards');
const zoom = document.getElementById('zoom');

function element(tag, className, text) {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

function download(bytes, name, type) {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const link = element('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

const baseName = (name) => name.replace(/\.[^./]*$/, '');
const planesText = (planes) => `${planes} ${planes === 1 ? 'plane' : 'planes'}`;

// Rows are drawn a frame at a time, at most this many pixels a frame, so
// that a large picture arriving fast never holds up the page's own work.
const PAINT_PIXELS_PER_FRAME = 1 << 20;

// Chromium's widest canvas. Columns past it are not drawn, but the PNG
// has them.
const CANVAS_MAX_WIDTH = 32767;

// A picture is drawn on a stack of canvases, each strip of rows at most
// this many pixels: a tall picture then never needs one huge canvas, whose
// allocation alone would stall the page.
const STRIP_PIXELS = 1 << 22;

function applyZoom(canvas) {
  canvas.style.width = `${canvas.width * Number(zoom.value)}px`;
  canvas.style.height = `${canvas.height * Number(zoom.value)}px`;
}
zoom.addEventListener('change', () => document.querySelectorAll('.card canvas').forEach(applyZoom));

// Rows as RGBA words (little-endian: red in the low byte), one-plane rows
// in black on white and four-plane rows in their palette.
function rowsToPixels(picture, rows, count, pixels) {
  const word = ([r, g, b]) => (255 << 24 | b << 16 | g << 8 | r) >>> 0;
  const black = word([0, 0, 0]);
  const white = word([255, 255, 255]);
  const colours = picture.colours.map(word);
  const { shownWidth: width, rowBytes } = picture;
  for (let y = 0; y < count; y++) {
    const row = y * rowBytes;
    const out = y * width;
    if (picture.planes === 1) {
      for (let x = 0; x < width; x++) pixels[out + x] = rows[row + (x >> 3)] & (0x80 >> (x & 7)) ? black : white;
    } else {
      for (let x = 0; x < width; x++) {
        const pair = rows[row + (x >> 1)];
        pixels[out + x] = colours[x & 1 ? pair & 15 : pair >> 4] ?? black;
      }
    }
  }
}

// A card that decodes bytes (an IMG file, or so the page hopes) and shows
// it. extra: buttons to add beside "Download PNG".
function decodeCard(title, name, bytes, extra = []) {
  const card = element('article', 'card');
  card.dataset.name = name;
  card.dataset.state = 'decoding';
  const info = element('p', 'info', 'Decoding…');
  const progress = element('progress');
  const view = element('div', 'view');
  const message = element('p', 'message');
  const actions = element('div', 'actions');
  const save = element('button', 'png', 'Download PNG');
  save.disabled = true;
  actions.append(save, ...extra);
  card.append(element('h2', null, title), info, progress, view, message, actions);
  cards.append(card);

  let picture = null;
  const strips = [];
  // Draws count rows from start, creating the strips they fall in.
  const paint = (start, count, rows) => {
    const { shownWidth: width, height, rowBytes, stripRows } = picture;
    for (let y = start; y < start + count;) {
      const index = Math.floor(y / stripRows);
      if (strips[index] === undefined) {
        const canvas = element('canvas');
        canvas.width = width;
        canvas.height = Math.min(stripRows, height - index * stripRows);
        applyZoom(canvas);
        view.append(canvas);
        strips[index] = canvas.getContext('2d');
      }
      const rowsHere = Math.min(start + count, (index + 1) * stripRows) - y;
      const image = strips[index].createImageData(width, rowsHere);
      rowsToPixels(picture, rows.subarray((y - start) * rowBytes), rowsHere, new Uint32Array(image.data.buffer));
      strips[index].putImageData(image, 0, y - index * stripRows);
      y += rowsHere;
    }
  };

  // Rows delivered but not yet drawn wait for the next frame.
  let painted = 0;
  let finished = false;
  let frame = 0;
  const paintSome = () => {
    frame = 0;
    if (picture !== null && picture.width > 0) {
      const count = Math.min(picture.delivered - painted, Math.max(1, Math.floor(PAINT_PIXELS_PER_FRAME / picture.shownWidth)));
      if (count > 0) paint(painted, count, picture.rows.subarray(painted * picture.rowBytes));
      painted += count;
    }
    if (picture !== null && picture.width > 0 && painted < picture.delivered) {
      frame = requestAnimationFrame(paintSome);
    } else if (finished) {
      card.dataset.painted = 'true';
    }
  };
  const schedulePaint = () => {
    if (frame === 0) frame = requestAnimationFrame(paintSome);
  };

  request({ kind: 'decode', name, bytes }, (reply) => {
    switch (reply.type) {
      case 'picture': {
        const { width, height, planes, pixelSize } = reply;
        const rowBytes = planes === 1 ? (width + 7) >> 3 : (width + 1) >> 1;
        const shownWidth = Math.min(width, CANVAS_MAX_WIDTH);
        const stripRows = Math.max(1, Math.floor(STRIP_PIXELS / Math.max(shownWidth, 1)));
        picture = { width, shownWidth, height, planes, rowBytes, stripRows, colours: [], rows: new Uint8Array(height * rowBytes), delivered: 0 };
        const size = pixelSize ? `, pixel ${pixelSize.width} × ${pixelSize.height} µm` : '';
        info.textContent = `${width} × ${height} pixels, ${planesText(planes)}${size}`;
        Object.assign(card.dataset, { width, height, planes });
        if (pixelSize) Object.assign(card.dataset, { pixelWidth: pixelSize.width, pixelHeight: pixelSize.height });
        progress.max = Math.max(height, 1);
        progress.value = 0;
        break;
      }
      case 'palette':
        picture.colours = reply.colours;
        break;
      case 'rows':
        picture.rows.set(reply.bytes, reply.start * picture.rowBytes);
        picture.delivered = reply.start + reply.count;
        progress.value = picture.delivered;
        card.dataset.rows = picture.delivered;
        schedulePaint();
        break;
      case 'done':
        finished = true;
        schedulePaint();
        progress.hidden = true;
        card.dataset.rows = picture ? picture.delivered : 0;
        if (reply.message) {
          message.textContent = `${name}: ${reply.message}`;
          card.dataset.state = 'failed';
          if (picture === null) info.textContent = 'Not shown';
        } else {
          card.dataset.state = 'done';
          save.disabled = false;
          if (picture.width > picture.shownWidth) {
            message.textContent = `Shown up to ${picture.shownWidth} pixels wide; the PNG has all ${picture.width}.`;
            message.classList.add('note');
          }
        }
        break;
    }
  });

  save.addEventListener('click', async () => {
    try {
      download(await GemPng.encode({ ...picture, palette: picture.colours }), `${baseName(name)}.png`, 'image/png');
    } catch (error) {
      message.textContent = `${name}: ${error.message}`;
    }
  });
  return card;
}

function reductionOptions() {
  const dither = document.querySelector('input[name=reduction]:checked').value === 'dither';
  // An empty or unreadable threshold is gemimg's default.
  const typed = document.getElementById('threshold').value.trim();
  const threshold = typed === '' || !Number.isFinite(Number(typed)) ? 128 : Math.max(0, Math.min(255, Math.round(Number(typed))));
  return { dither, threshold, invert: document.getElementById('invert').checked };
}

function encodeCard(name, bytes) {
  const holder = element('div');
  cards.append(holder);
  request({ kind: 'encode', name, bytes, ...reductionOptions() }, (reply) => {
    if (reply.type === 'encoded') {
      const file = reply.bytes;
      const saveImg = element('button', 'img', 'Download IMG');
      saveImg.addEventListener('click', () => download(file, reply.name, 'image/x-gem-img'));
      const card = decodeCard(`${name} → ${reply.name}`, reply.name, file.slice(), [saveImg]);
      card.dataset.source = name;
      card.encoded = file;
      holder.replaceWith(card);
      return;
    }
    const card = element('article', 'card');
    Object.assign(card.dataset, { name, source: name, state: 'failed' });
    card.append(element('h2', null, name), element('p', 'message', reply.message));
    holder.replaceWith(card);
  });
}

async function openFiles(files) {
  for (const file of files) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    if (GemRasters.isRasterInput(bytes)) {
      encodeCard(file.name, bytes);
    } else {
      decodeCard(file.name, file.name, bytes);
    }
  }
}

const picker = document.getElementById('picker');
picker.addEventListener('change', () => {
  openFiles([...picker.files]);
  picker.value = '';
});

const drop = document.getElementById('drop');
// The drop zone opens the picker from the keyboard too.
drop.addEventListener('keydown', (event) => {
  if (event.key === 'Enter' || event.key === ' ') {
    event.preventDefault();
    picker.click();
  }
});
drop.addEventListener('dragover', (event) => {
  event.preventDefault();
  drop.classList.add('over');
});
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  openFiles([...event.dataTransfer.files]);
});
