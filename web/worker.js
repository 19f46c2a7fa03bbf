// SPDX-License-Identifier: MIT
// The worker that runs the module, so that no decode, encode or PNG ever
// blocks the page. Requests run one at a time, in the order they arrive:
//   { id, kind: 'decode', name, bytes }  posts 'picture' (the size, and the
//     view the page shows it in), then 'rows' batches: how many rows the
//     module has delivered and the view's pixels they complete (RGBA), then
//     'done'. The file is kept, under id, for the requests below;
//   { id, kind: 'png', source }  decodes the file kept under source again
//     and posts 'png' with the whole picture as a PNG Blob, or 'done' with
//     the failure;
//   { id, kind: 'region', source, x, y, width, height }  posts 'region' with
//     those pixels of the kept file at full resolution (RGBA);
//   { kind: 'forget', source }  drops the kept file;
//   { id, kind: 'encode', name, bytes, dither, threshold, invert }  posts
//     'encoded' with the IMG file's bytes, or 'done' with the failure.
// 'ready' is posted once, when the scripts have loaded.
'use strict';

importScripts('imgweb.js', 'png.js', 'rasters.js');

const R = self.GemRasters;
// Rows go to the page in batches: often enough for the progress bar, few
// enough that the messages cost nothing beside the decoding.
const BATCH_MILLISECONDS = 50;
// A batch holds at most about this many view pixels, so that the page
// paints each in a few milliseconds.
const BATCH_PIXELS = 1 << 18;

// The pixel budget: the most pixels a card shows at once, and the widest
// and tallest canvas. A picture within it is shown at its own pixels; a
// larger one as an overview, every square of scale x scale pixels averaged
// into one, and at full resolution only where the page zooms into it.
const VIEW_PIXELS_MAX = 1 << 22;
const VIEW_SIDE_MAX = 32767;

function viewOf(width, height) {
  const fits = (scale) => {
    const across = Math.ceil(width / scale);
    const down = Math.ceil(height / scale);
    return across <= VIEW_SIDE_MAX && down <= VIEW_SIDE_MAX && across * down <= VIEW_PIXELS_MAX;
  };
  let scale = Math.max(1, Math.floor(Math.sqrt((width * height) / VIEW_PIXELS_MAX)));
  while (!fits(scale)) scale++;
  return { scale, width: Math.ceil(width / scale), height: Math.ceil(height / scale) };
}

// The value with which the page stops a load that has all it needs.
const HAVE_ENOUGH = -1001;

let modulePromise = null;
function codec() {
  if (modulePromise === null) modulePromise = createImgModule();
  return modulePromise;
}

// Files decoded for a card, kept for its PNG and its zoomed regions.
const kept = new Map();

const rowBytesOf = (width, planes) => (planes === 1 ? (width + 7) >> 3 : (width + 1) >> 1);

// Runs one load of bytes through the module. handlers.picture(width,
// height, planes, pixelSize, file) (pixelSize: the header's, in
// micrometres; planes: the rows', which are a one-plane XIMG file's in
// colours spread to four; file: { planes, ximgColours }, the file's planes
// and the colours of its own palette, 0 for none)
// and handlers.row(index, row, colours) (colours: the
// palette as [r, g, b], given with row 0) answer as the module's callbacks
// do: a result, or a promise of one. Returns the result, the stage it ended
// in (0: the probe refused the file, 1: the load), the rows delivered and
// a failure of the page's own (rows out of order), if any.
async function load(bytes, handlers) {
  const module = await codec();
  let picture = null;
  let rows = 0;
  let failure = null;
  module.onPicture = (width, height, planes, imageSize, pixelWidth, pixelHeight, filePlanes, ximgColours) => {
    picture = { width, height, planes, rowBytes: rowBytesOf(width, planes) };
    return handlers.picture(width, height, planes, { width: pixelWidth, height: pixelHeight },
      { planes: filePlanes, ximgColours });
  };
  module.onRow = (index, row, flags, palette, colorCount) => {
    if (index !== rows || index >= picture.height) {
      failure = { index, due: rows };
      return R.HOST_STOPPED;
    }
    let colours = null;
    if (index === 0) {
      colours = [];
      for (let i = 0; i < Math.min(colorCount, 16); i++) {
        // Kernel palette entries are blue, green, red, 0.
        const at = palette + 4 * i;
        colours.push([module.HEAPU8[at + 2], module.HEAPU8[at + 1], module.HEAPU8[at]]);
      }
    }
    rows++;
    return handlers.row(index, module.HEAPU8.subarray(row, row + picture.rowBytes), colours);
  };
  // Memory may grow in webInput, which gives HEAPU8 a new view.
  const input = module._webInput(bytes.length);
  if (bytes.length > 0) module.HEAPU8.set(bytes, input);
  const stagePointer = module._malloc(4);
  const result = await module.ccall('webDecode', 'number', ['number'], [stagePointer], { async: true });
  const stage = module.HEAP32[stagePointer >> 2];
  module._free(stagePointer);
  // The words for the outcome, while the module still holds the probe's.
  const message = loadMessage(module, { result, stage, rows, picture, failure });
  return { result, stage, rows, picture, message, leaks: module._webLiveResources() };
}

// What a load's outcome means to the reader, or null when it went well.
function loadMessage(module, { result, stage, rows, picture, failure }) {
  if (stage === 0) return R.probeRefusal(module);
  if (result === R.HOST_STOPPED && failure !== null) return R.rowOrderFailure(module, failure.index, failure.due);
  if (result === HAVE_ENOUGH) return null;
  if (result !== R.RESULT_OK) return R.loadFailure(module, result, rows, picture.height);
  if (rows !== picture.height && rows !== 0) return R.shortLoad(module, rows, picture.height);
  return null;
}

// Turns module rows into RGBA pixels: one plane black on white, four in
// their palette.
function pixelWriter(planes) {
  const word = ([r, g, b]) => (255 << 24 | b << 16 | g << 8 | r) >>> 0;
  const black = word([0, 0, 0]);
  const white = word([255, 255, 255]);
  let colours = [];
  return {
    setColours(palette) {
      colours = palette.map(word);
    },
    // Writes pixels [from, from + count) of row to out at offset (words).
    put(row, from, count, out, offset) {
      if (planes === 1) {
        for (let x = from; x < from + count; x++) out[offset++] = row[x >> 3] & (0x80 >> (x & 7)) ? black : white;
      } else {
        for (let x = from; x < from + count; x++) {
          const pair = row[x >> 1];
          out[offset++] = colours[x & 1 ? pair & 15 : pair >> 4] ?? black;
        }
      }
    },
    colour: (index) => colours[index] ?? black,
  };
}

// The bits set in each byte.
const BITS_SET = Uint8Array.from({ length: 256 }, (_, b) => b.toString(2).split('1').length - 1);

// The view of a picture, made a source row at a time: at scale 1 each row
// is a view row; above it, each square of scale x scale pixels is
// averaged. emit(start, count, pixels) takes finished view rows.
function viewMaker(picture, view, emit) {
  const { width, height, planes } = picture;
  const { scale } = view;
  const pixels = pixelWriter(planes);
  const batchRows = Math.max(1, Math.min(view.height, Math.floor(BATCH_PIXELS / view.width)));
  let batch = new Uint32Array(batchRows * view.width);
  let batchStart = 0;
  let batchCount = 0;
  const flush = () => {
    if (batchCount === 0) return;
    const out = new Uint8ClampedArray(batch.buffer, 0, batchCount * view.width * 4);
    emit(batchStart, batchCount, out);
    batch = new Uint32Array(batchRows * view.width);
    batchStart += batchCount;
    batchCount = 0;
  };
  const finishViewRow = () => {
    batchCount++;
    if (batchCount === batchRows) flush();
  };
  // Sums over the square: black pixels, or red, green and blue.
  const sums = new Float64Array(scale === 1 ? 0 : view.width * (planes === 1 ? 1 : 3));
  let rowsInSquare = 0;
  const averaged = () => {
    const offset = batchCount * view.width;
    for (let vx = 0; vx < view.width; vx++) {
      const across = Math.min(scale, width - vx * scale);
      const area = across * rowsInSquare;
      if (planes === 1) {
        const grey = Math.round(255 - (255 * sums[vx]) / area);
        batch[offset + vx] = (255 << 24 | grey << 16 | grey << 8 | grey) >>> 0;
      } else {
        const [r, g, b] = [0, 1, 2].map((c) => Math.round(sums[3 * vx + c] / area));
        batch[offset + vx] = (255 << 24 | b << 16 | g << 8 | r) >>> 0;
      }
    }
    sums.fill(0);
    rowsInSquare = 0;
    finishViewRow();
  };
  return {
    setColours: (colours) => pixels.setColours(colours),
    add(index, row) {
      if (scale === 1) {
        pixels.put(row, 0, width, batch, batchCount * view.width);
        finishViewRow();
        return;
      }
      if (planes === 1) {
        for (let i = 0; i < row.length; i++) {
          const byte = row[i];
          if (byte === 0) continue;
          if (scale % 8 === 0) {
            sums[Math.floor((i * 8) / scale)] += BITS_SET[byte];
          } else {
            for (let bit = 0; bit < 8; bit++) if (byte & (0x80 >> bit)) sums[Math.floor((i * 8 + bit) / scale)]++;
          }
        }
      } else {
        for (let x = 0; x < width; x++) {
          const pair = row[x >> 1];
          const colour = pixels.colour(x & 1 ? pair & 15 : pair >> 4);
          const at = 3 * Math.floor(x / scale);
          sums[at] += colour & 255;
          sums[at + 1] += (colour >> 8) & 255;
          sums[at + 2] += (colour >> 16) & 255;
        }
      }
      rowsInSquare++;
      if (rowsInSquare === scale || index === height - 1) averaged();
    },
    // The rows of a square cut short by a failure are shown as far as
    // they came.
    finish() {
      if (rowsInSquare > 0) averaged();
      flush();
    },
  };
}

async function decode(request) {
  const { id, bytes } = request;
  let maker = null;
  let delivered = 0;
  let lastPost = 0;
  let pending = [];
  const post = () => {
    const transfer = pending.map((part) => part.pixels.buffer);
    postMessage({ id, type: 'rows', delivered, parts: pending }, transfer);
    pending = [];
    lastPost = performance.now();
  };
  const outcome = await load(bytes, {
    picture(width, height, planes, pixelSize, file) {
      const view = viewOf(width, height);
      maker = viewMaker({ width, height, planes }, view, (start, count, pixels) => {
        pending.push({ start, count, pixels });
        post();
      });
      postMessage({ id, type: 'picture', width, height, planes: file.planes, ximgColours: file.ximgColours, pixelSize, view });
      return R.RESULT_OK;
    },
    row(index, row, colours) {
      if (colours !== null) maker.setColours(colours);
      maker.add(index, row);
      delivered = index + 1;
      if (performance.now() - lastPost > BATCH_MILLISECONDS) post();
      return R.RESULT_OK;
    },
  });
  if (maker !== null) {
    maker.finish();
    post();
    kept.set(id, bytes);
  }
  const { result, rows, message, leaks } = outcome;
  postMessage({ id, type: 'done', result, rows, message, leaks });
}

// A pixel size in micrometres as PNG's pHYs gives it, or null for a header
// that gives none.
function pixelsPerMetre(module, size) {
  if (size.width === 0 || size.height === 0) return null;
  return { x: module._webPixelsPerMetre(size.width), y: module._webPixelsPerMetre(size.height) };
}

async function png(request) {
  const { id } = request;
  const bytes = kept.get(request.source);
  if (bytes === undefined) {
    postMessage({ id, type: 'done', message: 'the picture is no longer open' });
    return;
  }
  const module = await codec();
  let resolution = null;
  let size = null;
  let writer = null;
  let failure = null;
  const outcome = await load(bytes, {
    picture(width, height, planes, pixelSize) {
      size = { width, height, planes };
      resolution = pixelsPerMetre(module, pixelSize);
      return R.RESULT_OK;
    },
    row(index, row, colours) {
      try {
        // The palette comes with the first row, and the PNG's header needs it.
        if (writer === null) writer = GemPng.createWriter({ ...size, palette: colours, pixelsPerMetre: resolution });
        const wait = writer.addRow(row);
        return wait === undefined ? R.RESULT_OK : wait.then(() => R.RESULT_OK);
      } catch (error) {
        failure = error.message;
        return R.HOST_STOPPED;
      }
    },
  });
  const message = failure ?? outcome.message;
  if (writer === null) {
    postMessage({ id, type: 'done', message: message ?? 'the picture has no rows' });
    return;
  }
  // A picture cut short is written as far as it came, the rest white.
  const blob = await writer.finish();
  postMessage({ id, type: 'png', blob, partial: outcome.rows < size.height, message });
}

async function region(request) {
  const { id, x, y, width } = request;
  // A region is within the budget too: its first rows, if it is not.
  const height = Math.max(1, Math.min(request.height, Math.floor(VIEW_PIXELS_MAX / Math.max(width, 1))));
  const bytes = kept.get(request.source);
  if (bytes === undefined || width < 1 || width > VIEW_PIXELS_MAX) {
    postMessage({ id, type: 'done', message: 'no such region' });
    return;
  }
  const pixels = new Uint32Array(width * height);
  let writer = null;
  await load(bytes, {
    picture(pictureWidth, pictureHeight, planes) {
      writer = pixelWriter(planes);
      return R.RESULT_OK;
    },
    row(index, row, colours) {
      if (colours !== null) writer.setColours(colours);
      if (index < y) return R.RESULT_OK;
      writer.put(row, x, width, pixels, (index - y) * width);
      return index === y + height - 1 ? HAVE_ENOUGH : R.RESULT_OK;
    },
  });
  postMessage({ id, type: 'region', x, y, width, height, pixels: new Uint8ClampedArray(pixels.buffer) }, [pixels.buffer]);
}

async function encode(request) {
  const module = await codec();
  const { id, name, bytes } = request;
  const target = name.replace(/\.[^./]*$/, '') + '.img';
  let reader;
  try {
    reader = await R.openReader(module, name, bytes);
  } catch (error) {
    postMessage({ id, type: 'done', result: R.HOST_STOPPED, message: error.message });
    return;
  }
  let failure = null;
  let nextRow = 0;
  const failed = (error) => {
    failure = error.message;
    return R.HOST_STOPPED;
  };
  module.fetchRow = (index, row) => {
    if (index !== nextRow) {
      failure = `the filter module asked for row ${index} where row ${nextRow} was due`;
      return R.HOST_STOPPED;
    }
    nextRow++;
    try {
      const size = reader.bilevel ? (reader.width + 7) >> 3 : reader.width * reader.channels;
      const read = reader.readRow(index, module.HEAPU8.subarray(row, row + size));
      return read instanceof Promise ? read.then(() => R.RESULT_OK, failed) : R.RESULT_OK;
    } catch (error) {
      return failed(error);
    }
  };
  const threshold = request.threshold ?? module._webDefaultThreshold();
  // A PNG's pixel size goes into the header, as gemimg encode puts it.
  const perMetre = reader.pixelsPerMetre;
  const [pixelWidth, pixelHeight] = perMetre && perMetre.x > 0 && perMetre.y > 0
    ? [module._webMicronsFromPixelsPerMetre(perMetre.x), module._webMicronsFromPixelsPerMetre(perMetre.y)] : [0, 0];
  // The module reduces the reader's samples to one plane; 0: the rows are bits.
  const channels = reader.bilevel ? 0 : reader.channels;
  const result = await module.ccall('webEncode', 'number', Array(8).fill('number'),
    [reader.width, reader.height, channels, request.dither ? 1 : 0, threshold, request.invert ? 1 : 0,
      pixelWidth, pixelHeight],
    { async: true });
  reader.release();
  if (result !== R.RESULT_OK) {
    const message = result === R.HOST_STOPPED && failure !== null ? failure
      : R.saveFailure(module, result, name, reader.width, reader.height);
    postMessage({ id, type: 'done', result, message });
    return;
  }
  const sizePointer = module._malloc(4);
  const output = module._webOutput(sizePointer);
  const size = module.HEAP32[sizePointer >> 2];
  module._free(sizePointer);
  const file = module.HEAPU8.slice(output, output + size);
  module._webReleaseOutput();
  postMessage({ id, type: 'encoded', name: target, bytes: file }, [file.buffer]);
}

const handlers = { decode, png, region, encode };

// Requests run strictly one after another: the module's kernel holds one
// input and one output at a time, and a suspended call holds the module.
let queue = Promise.resolve();
self.onmessage = (event) => {
  const request = event.data;
  // A file is forgotten in turn too: its decode may not have kept it yet.
  if (request.kind === 'forget') {
    queue = queue.then(() => kept.delete(request.source));
    return;
  }
  queue = queue.then(() => handlers[request.kind](request))
    .catch((error) => {
      // An abort (out of memory) leaves the module unusable: the next
      // request starts a fresh one.
      modulePromise = null;
      postMessage({ id: request.id, type: 'done', result: R.HOST_STOPPED, message: String(error && error.message || error) });
    });
};

postMessage({ type: 'ready' });
