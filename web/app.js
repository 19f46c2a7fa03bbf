// SPDX-License-Identifier: MIT
// The page: files in from the drop zone or the picker, a card for each,
// the module's work done in the worker. An IMG file is decoded and shown
// (at its true pixels when it fits the worker's pixel budget, else as a
// scaled overview with full resolution where the page zooms in); a PNG,
// PBM, PGM or PPM file is encoded to a one-plane IMG file, which is then
// decoded and shown the same way. The page holds no rows, only what it
// shows: a PNG is written by the worker from the file it kept.
'use strict';

const listeners = new Map();
let nextId = 1;
// Why the worker cannot work, once that is known; every request then fails
// with it.
let workerFailure = null;

const pageAlert = document.getElementById('page-alert');
const announcements = document.getElementById('announcements');

// Says text to assistive technology (a polite log, the last few kept).
function announce(text) {
  const line = document.createElement('p');
  line.textContent = text;
  announcements.append(line);
  while (announcements.childElementCount > 10) announcements.firstElementChild.remove();
}

function failWorker(text) {
  if (workerFailure !== null) return;
  workerFailure = text;
  pageAlert.textContent = text;
  pageAlert.hidden = false;
  for (const [id, listener] of listeners) {
    listeners.delete(id);
    listener({ type: 'done', message: text });
  }
}

let worker = null;
try {
  worker = new Worker('worker.js');
} catch {
  // Opened from a file, the browser refuses the worker.
  worker = null;
}

function startWorker() {
  if (worker === null) {
    const file = location.protocol === 'file:';
    failWorker(file
      ? 'This page cannot work when opened as a file: the browser does not let it start the worker that reads ' +
        'pictures. Serve its folder over HTTP (for example python3 -m http.server --bind 127.0.0.1) and open it there.'
      : 'This page cannot start the worker that reads pictures, so it can convert nothing.');
    return;
  }
  worker.onerror = (event) => {
    event.preventDefault();
    failWorker('This page cannot work: its worker script (worker.js, or a script it loads) is missing or broken, ' +
      'so nothing can be read or converted.');
  };
  worker.onmessage = (event) => {
    const listener = listeners.get(event.data.id);
    if (listener) listener(event.data);
  };
}
startWorker();

// Sends a request; listener hears every reply to it until the last.
function request(message, listener, finalTypes = ['done']) {
  const id = nextId++;
  if (workerFailure !== null) {
    listener({ type: 'done', message: workerFailure });
    return id;
  }
  listeners.set(id, (reply) => {
    if (finalTypes.includes(reply.type)) listeners.delete(id);
    listener(reply);
  });
  const transfer = message.bytes ? [message.bytes.buffer] : [];
  worker.postMessage({ ...message, id }, transfer);
  return id;
}

const cards = document.getElementById('cards');
const zoom = document.getElementById('zoom');

function element(tag, className, text) {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

function download(data, name, type) {
  const url = URL.createObjectURL(data instanceof Blob ? data : new Blob([data], { type }));
  const link = element('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

let cardCount = 0;
const baseName = (name) => name.replace(/\.[^./]*$/, '');
const planesText = (planes) => `${planes} ${planes === 1 ? 'plane' : 'planes'}`;

// Painting: every card's pixels wait in one queue and are put on their
// canvases a frame at a time, at most this many pixels and milliseconds a
// frame, however many cards are decoding.
const PAINT_PIXELS_PER_FRAME = 1 << 18;
const PAINT_MILLISECONDS_PER_FRAME = 6;
const paintQueue = [];
let paintFrame = 0;
function paintSome() {
  paintFrame = 0;
  const started = performance.now();
  let painted = 0;
  while (paintQueue.length > 0 && painted < PAINT_PIXELS_PER_FRAME && performance.now() - started < PAINT_MILLISECONDS_PER_FRAME) {
    const job = paintQueue.shift();
    painted += job();
  }
  if (paintQueue.length > 0) paintFrame = requestAnimationFrame(paintSome);
}
function queuePaint(job) {
  paintQueue.push(job);
  if (paintFrame === 0) paintFrame = requestAnimationFrame(paintSome);
}

// A picture's view is a stack of canvases, each strip of rows at most this
// many pixels: a tall view then never needs one huge canvas, whose
// allocation alone would stall the page.
const STRIP_PIXELS = 1 << 22;

// CSS pixels per picture pixel: the zoom chosen, or for "fit" the largest
// that shows the whole picture in the card (never more than 1).
function zoomFor(card) {
  const { picture } = card;
  if (zoom.value !== 'fit') return Number(zoom.value);
  const style = getComputedStyle(card);
  const room = card.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  const tall = window.innerHeight * 0.7;
  return Math.min(1, room / picture.width, tall / picture.height);
}

// Sizes a card's canvases for the zoom, and asks for the full-resolution
// region where the zoom goes past the overview's own pixels.
function applyZoom(card) {
  const { picture } = card;
  if (!picture || picture.width === 0) return;
  const unit = zoomFor(card) * picture.view.scale;
  const stage = card.querySelector('.stage');
  stage.style.width = `${picture.view.width * unit}px`;
  stage.style.height = `${picture.view.height * unit}px`;
  for (const canvas of stage.querySelectorAll('canvas.strip')) {
    canvas.style.width = `${canvas.width * unit}px`;
    canvas.style.height = `${canvas.height * unit}px`;
    canvas.classList.toggle('smooth', unit < 1);
  }
  card.showDetail?.();
}
zoom.addEventListener('change', () => document.querySelectorAll('.card').forEach(applyZoom));
window.addEventListener('resize', () => {
  if (zoom.value === 'fit') document.querySelectorAll('.card').forEach(applyZoom);
});

function removeButton(card, name) {
  const remove = element('button', 'remove', 'Remove');
  remove.type = 'button';
  remove.setAttribute('aria-label', `Remove ${name}`);
  remove.addEventListener('click', () => {
    card.forget?.();
    card.remove();
    document.getElementById('drop').focus();
  });
  return remove;
}

// A card that decodes bytes (an IMG file, or so the page hopes) and shows
// it. extra: buttons to add beside "Download PNG".
function decodeCard(title, name, bytes, extra = []) {
  const card = element('article', 'card');
  card.dataset.name = name;
  card.dataset.state = 'decoding';
  card.setAttribute('aria-busy', 'true');
  const heading = element('h2', null, title);
  heading.id = `card-${++cardCount}`;
  card.setAttribute('aria-labelledby', heading.id);
  const info = element('p', 'info', 'Decoding…');
  const progress = element('progress');
  progress.setAttribute('aria-label', `Decoding ${name}`);
  const message = element('p', 'message');
  const note = element('p', 'note');
  const actions = element('div', 'actions');
  const save = element('button', 'png', 'Download PNG');
  save.type = 'button';
  save.disabled = true;
  actions.append(save, ...extra, removeButton(card, name));
  const view = element('div', 'view');
  const stage = element('div', 'stage');
  view.append(stage);
  // The state, the message and the buttons come first, so that a failure
  // shows at the top of its card, above the rows before it.
  card.append(heading, info, progress, message, note, actions, view);
  cards.append(card);

  const strips = [];
  let delivered = 0;
  let finished = false;
  let waiting = 0;
  const markPainted = () => {
    if (finished && waiting === 0) card.dataset.painted = 'true';
  };
  // Paints view rows [start, start + count) from RGBA pixels.
  const paint = (start, count, pixels) => {
    const { view: shape } = card.picture;
    const stripRows = Math.max(1, Math.floor(STRIP_PIXELS / shape.width));
    for (let y = start; y < start + count;) {
      const index = Math.floor(y / stripRows);
      if (strips[index] === undefined) {
        const canvas = element('canvas', 'strip');
        canvas.width = shape.width;
        canvas.height = Math.min(stripRows, shape.height - index * stripRows);
        stage.append(canvas);
        strips[index] = canvas.getContext('2d');
        applyZoom(card);
      }
      const rowsHere = Math.min(start + count, (index + 1) * stripRows) - y;
      const offset = (y - start) * shape.width * 4;
      const image = new ImageData(pixels.subarray(offset, offset + rowsHere * shape.width * 4), shape.width, rowsHere);
      strips[index].putImageData(image, 0, y - index * stripRows);
      y += rowsHere;
    }
    return count * shape.width;
  };

  const id = request({ kind: 'decode', name, bytes }, (reply) => {
    switch (reply.type) {
      case 'picture': {
        const { width, height, planes, ximgColours, pixelSize, view: shape } = reply;
        card.picture = { width, height, planes, view: shape };
        const size = pixelSize ? `, pixel ${pixelSize.width} × ${pixelSize.height} µm` : '';
        const palette = ximgColours ? `, XIMG palette of ${ximgColours} colours` : '';
        info.textContent = `${width} × ${height} pixels, ${planesText(planes)}${size}${palette}`;
        view.setAttribute('role', 'img');
        view.setAttribute('aria-label', `${name}, ${width} × ${height} pixels, ${planesText(planes)}`);
        Object.assign(card.dataset, { width, height, planes, scale: shape.scale });
        if (pixelSize) Object.assign(card.dataset, { pixelWidth: pixelSize.width, pixelHeight: pixelSize.height });
        if (shape.scale > 1) {
          note.textContent = `Too large to show whole: shown as an overview, one pixel for each ${shape.scale} × ${shape.scale}; ` +
            'zoom in to see full resolution. The PNG has every pixel.';
        }
        progress.max = Math.max(height, 1);
        progress.value = 0;
        applyZoom(card);
        break;
      }
      case 'rows':
        delivered = reply.delivered;
        progress.value = delivered;
        card.dataset.rows = delivered;
        for (const { start, count, pixels } of reply.parts) {
          waiting++;
          queuePaint(() => {
            waiting--;
            const done = card.isConnected ? paint(start, count, pixels) : 0;
            markPainted();
            return done;
          });
        }
        break;
      case 'done':
        finished = true;
        progress.hidden = true;
        card.removeAttribute('aria-busy');
        card.dataset.rows = reply.rows ?? 0;
        if (reply.message) {
          message.textContent = `${name}: ${reply.message}`;
          card.dataset.state = 'failed';
          if (!card.picture) info.textContent = 'Not shown';
          announce(message.textContent);
        } else {
          card.dataset.state = 'done';
          announce(`${name}: ${info.textContent}`);
        }
        // A picture cut short can still be saved as far as it came, the
        // rest white, and its button says so.
        save.disabled = !card.picture || !(reply.rows > 0);
        if (reply.message && !save.disabled) save.textContent = 'Download partial PNG';
        markPainted();
        break;
    }
  });
  card.forget = () => worker?.postMessage({ kind: 'forget', source: id });

  // Full resolution where the zoom goes past an overview's own pixels: the
  // part of the picture in sight, decoded again by the worker and laid over
  // the overview.
  let detail = null;
  let asking = false;
  let askAgain = false;
  let settle = 0;
  const askDetail = () => {
    const { picture } = card;
    const scale = zoomFor(card);
    if (!picture || picture.view.scale === 1 || scale * picture.view.scale <= 1 || card.dataset.state === 'decoding') {
      if (detail) detail.hidden = true;
      return;
    }
    if (asking) {
      askAgain = true;
      return;
    }
    const x = Math.max(0, Math.floor(view.scrollLeft / scale));
    const y = Math.max(0, Math.floor(view.scrollTop / scale));
    const width = Math.min(picture.width - x, Math.ceil(view.clientWidth / scale) + 1);
    const height = Math.min(picture.height - y, Math.ceil(view.clientHeight / scale) + 1);
    if (width <= 0 || height <= 0) return;
    asking = true;
    request({ kind: 'region', source: id, x, y, width, height }, (reply) => {
      asking = false;
      if (reply.type === 'region' && card.isConnected) {
        if (detail === null) {
          detail = element('canvas', 'detail');
          detail.setAttribute('aria-hidden', 'true');
          stage.append(detail);
        }
        detail.width = reply.width;
        detail.height = reply.height;
        detail.getContext('2d').putImageData(new ImageData(reply.pixels, reply.width, reply.height), 0, 0);
        const now = zoomFor(card);
        Object.assign(detail.style, {
          left: `${reply.x * now}px`, top: `${reply.y * now}px`,
          width: `${reply.width * now}px`, height: `${reply.height * now}px`,
        });
        detail.hidden = false;
        card.dataset.detail = `${reply.x},${reply.y},${reply.width},${reply.height}`;
      }
      if (askAgain) {
        askAgain = false;
        askDetail();
      }
    }, ['region', 'done']);
  };
  card.showDetail = () => {
    clearTimeout(settle);
    if (detail) detail.hidden = true;
    settle = setTimeout(askDetail, 150);
  };
  view.addEventListener('scroll', () => card.showDetail());

  save.addEventListener('click', () => {
    save.disabled = true;
    const label = save.textContent;
    save.textContent = 'Writing PNG…';
    request({ kind: 'png', source: id }, (reply) => {
      save.textContent = label;
      save.disabled = false;
      if (reply.type === 'png') {
        download(reply.blob, `${baseName(name)}${reply.partial ? '-partial' : ''}.png`, 'image/png');
        if (reply.partial) {
          message.textContent = `${name}: ${reply.message}; the PNG is partial, the rest of it white`;
          announce(message.textContent);
        }
      } else {
        message.textContent = `${name}: ${reply.message}`;
        announce(message.textContent);
      }
    }, ['png', 'done']);
  });
  return card;
}

// A failed card for a file the page could not take.
function failedCard(name, text) {
  const card = element('article', 'card');
  Object.assign(card.dataset, { name, source: name, state: 'failed' });
  const heading = element('h2', null, name);
  const message = element('p', 'message', text);
  const actions = element('div', 'actions');
  actions.append(removeButton(card, name));
  card.append(heading, message, actions);
  announce(text);
  return card;
}

// The reduction chosen, or the reason the threshold cannot be used, in
// gemimg's words for its --threshold.
function reductionOptions() {
  const dither = document.querySelector('input[name=reduction]:checked').value === 'dither';
  const field = document.getElementById('threshold');
  const typed = field.value.trim();
  // Null: the module's default, as gemimg encode takes it without --threshold.
  let threshold = null;
  let problem = null;
  if (!dither && typed !== '') {
    if (/^[0-9]+$/.test(typed) && Number(typed) <= 255) {
      threshold = Number(typed);
    } else {
      problem = `the threshold needs a whole number from 0 to 255, not '${typed}'`;
    }
  }
  field.setAttribute('aria-invalid', problem === null ? 'false' : 'true');
  document.getElementById('threshold-problem').textContent = problem ?? '';
  return { dither, threshold, invert: document.getElementById('invert').checked, problem };
}

function encodeCard(name, bytes) {
  const options = reductionOptions();
  if (options.problem !== null) {
    cards.append(failedCard(name, `${name}: ${options.problem}`));
    return;
  }
  const holder = element('div');
  cards.append(holder);
  const { dither, threshold, invert } = options;
  request({ kind: 'encode', name, bytes, dither, threshold, invert }, (reply) => {
    if (reply.type === 'encoded') {
      const file = reply.bytes;
      const saveImg = element('button', 'img', 'Download IMG');
      saveImg.type = 'button';
      saveImg.addEventListener('click', () => download(file, reply.name, 'image/x-gem-img'));
      const card = decodeCard(`${name} → ${reply.name}`, reply.name, file.slice(), [saveImg]);
      card.dataset.source = name;
      card.encoded = file;
      holder.replaceWith(card);
      return;
    }
    holder.replaceWith(failedCard(name, reply.message));
  }, ['encoded', 'done']);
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

// The drop zone is a button: it opens the picker, and takes dropped files.
const drop = document.getElementById('drop');
drop.addEventListener('click', () => picker.click());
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

document.getElementById('threshold').addEventListener('input', reductionOptions);
document.getElementById('clear').addEventListener('click', () => {
  for (const card of [...cards.children]) {
    card.forget?.();
    card.remove();
  }
  announce('All pictures removed');
});
