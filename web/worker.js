// SPDX-License-Identifier: MIT
// The worker that runs the module, so that a long decode never blocks the
// page. One request at a time, in the order they arrive:
//   { id, kind: 'decode', name, bytes }  posts 'picture', then 'rows'
//     batches as the module delivers them, then 'done';
//   { id, kind: 'encode', name, bytes, dither, threshold, invert }  posts
//     'encoded' with the IMG file's bytes, or 'done' with the failure.
'use strict';

importScripts('imgweb.js', 'png.js', 'rasters.js');

const R = self.GemRasters;
// Rows go to the page in batches: often enough for the progress bar, few
// enough that the messages cost nothing beside the decoding.
const BATCH_MILLISECONDS = 50;

let modulePromise = null;
function codec() {
  if (modulePromise === null) modulePromise = createImgModule();
  return modulePromise;
}

async function decode(request) {
  const module = await codec();
  const { id, bytes } = request;
  let picture = null;
  let rows = 0;
  let batch = null;
  let batchStart = 0;
  let batchRows = 0;
  let lastPost = 0;
  let failure = null;
  const flush = () => {
    if (batchRows === 0) return;
    const slice = batch.slice(0, batchRows * picture.rowBytes);
    postMessage({ id, type: 'rows', start: batchStart, count: batchRows, bytes: slice }, [slice.buffer]);
    batchStart += batchRows;
    batchRows = 0;
    lastPost = performance.now();
  };
  module.onPicture = (width, height, planes, imageSize, pixelWidth, pixelHeight) => {
    const rowBytes = planes === 1 ? (width + 7) >> 3 : (width + 1) >> 1;
    picture = { width, height, planes, rowBytes };
    // A batch holds at most about 64 KiB of rows, so that the page draws
    // each in a few milliseconds.
    batch = new Uint8Array(Math.max(1, Math.min(height, Math.ceil((1 << 16) / Math.max(rowBytes, 1)))) * rowBytes);
    postMessage({ id, type: 'picture', width, height, planes, pixelSize: { width: pixelWidth, height: pixelHeight } });
    return R.RESULT_OK;
  };
  module.onRow = (index, row, flags, palette, colorCount) => {
    if (index !== rows || index >= picture.height) {
      failure = `the filter module delivered row ${index} where row ${rows} was due`;
      return R.HOST_STOPPED;
    }
    if (rows === 0) {
      const colours = [];
      for (let i = 0; i < Math.min(colorCount, 16); i++) {
        // Kernel palette entries are blue, green, red, 0.
        const at = palette + 4 * i;
        colours.push([module.HEAPU8[at + 2], module.HEAPU8[at + 1], module.HEAPU8[at]]);
      }
      postMessage({ id, type: 'palette', colours });
    }
    batch.set(module.HEAPU8.subarray(row, row + picture.rowBytes), batchRows * picture.rowBytes);
    batchRows++;
    rows++;
    if (batchRows * picture.rowBytes === batch.length || performance.now() - lastPost > BATCH_MILLISECONDS) flush();
    return R.RESULT_OK;
  };
  // Memory may grow in webInput, which gives HEAPU8 a new view.
  const input = module._webInput(bytes.length);
  if (bytes.length > 0) module.HEAPU8.set(bytes, input);
  const stagePointer = module._malloc(4);
  const result = module._webDecode(stagePointer);
  const stage = module.HEAP32[stagePointer >> 2];
  module._free(stagePointer);
  if (picture !== null) flush();
  let message = null;
  if (stage === 0) {
    message = R.probeRefusal(module);
  } else if (result === R.HOST_STOPPED && failure !== null) {
    message = failure;
  } else if (result !== R.RESULT_OK) {
    message = R.loadFailure(module, result, rows, picture.height);
  } else if (rows !== picture.height && rows !== 0) {
    message = `the filter module delivered ${rows} rows of ${picture.height}`;
  }
  postMessage({ id, type: 'done', result, rows, message, leaks: module._webLiveResources() });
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
  module.fetchRow = (index, row) => {
    if (index !== nextRow) {
      failure = `the filter module asked for row ${index} where row ${nextRow} was due`;
      return R.HOST_STOPPED;
    }
    nextRow++;
    try {
      const size = reader.bilevel ? (reader.width + 7) >> 3 : reader.width;
      reader.readRow(index, module.HEAPU8.subarray(row, row + size));
      return R.RESULT_OK;
    } catch (error) {
      failure = error.message;
      return R.HOST_STOPPED;
    }
  };
  const threshold = request.dither ? 128 : request.threshold;
  const result = module._webEncode(reader.width, reader.height, reader.bilevel ? 1 : 0,
                                   request.dither ? 1 : 0, threshold, request.invert ? 1 : 0);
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

// Requests run strictly one after another: the module's kernel holds one
// input and one output at a time.
let queue = Promise.resolve();
self.onmessage = (event) => {
  const request = event.data;
  queue = queue.then(() => (request.kind === 'encode' ? encode(request) : decode(request)))
    .catch((error) => {
      // An abort (out of memory) leaves the module unusable: the next
      // request starts a fresh one.
      modulePromise = null;
      postMessage({ id: request.id, type: 'done', result: R.HOST_STOPPED, message: String(error && error.message || error) });
    });
};
