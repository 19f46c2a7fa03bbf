// SPDX-License-Identifier: MIT
// The page's side of gemimg: the readers that give the module rows to
// encode (PNG, PBM, PGM, PPM, as bits or as 8-bit samples, channels of them
// a pixel, which the module reduces to one plane by the rule every host
// shares), and what the module says about a file put in the words that the
// WebAssembly module itself gives (imgfilter/text.h), the words of every
// host. A classic script for the page, the worker and Node.
'use strict';

(function (scope) {
  const RESULT_OK = 1;
  const RESULT_NO_MEMORY = -1;
  const RESULT_WRITE_FAILED = -5;
  const RESULT_BAD_FORMAT = -9;
  const RESULT_CREATE_FAILED = -14;
  // The value with which the page stops the module, as gemimg's host does.
  const HOST_STOPPED = -1000;

  // Null when a picture of width x height fits in a GEM IMG file; else the
  // failure, in the module's words.
  function tooLarge(module, name, width, height) {
    if (module._webFitsTheFormat(width, height) !== 0) return null;
    return new Error(`${name}: ${moduleString(module, module._webTooLargeText(width, height))}`);
  }

  // The NUL-terminated string at pointer in the module's memory; null for
  // a null pointer.
  function moduleString(module, pointer) {
    if (pointer === 0) return null;
    const end = module.HEAPU8.indexOf(0, pointer);
    return new TextDecoder().decode(module.HEAPU8.subarray(pointer, end));
  }

  // "NAME: the picture has no pixels: W x H", in the module's words.
  function noPixels(module, name, width, height) {
    return new Error(`${name}: ${moduleString(module, module._webNoPixelsText(width, height))}`);
  }

  // Whether bytes begin a GEM IMG file, of a kind the module reads or not.
  function isImgFile(module, bytes) {
    const head = bytes.subarray(0, 20);
    const pointer = module._malloc(Math.max(head.length, 1));
    module.HEAPU8.set(head, pointer);
    const img = module._webIsImgFile(pointer, head.length) !== 0;
    module._free(pointer);
    return img;
  }

  function hasPnmSignature(bytes) {
    return bytes.length >= 2 && bytes[0] === 0x50 && bytes[1] >= 0x31 && bytes[1] <= 0x36;
  }

  // True for the files that the page encodes to IMG rather than decodes.
  function isRasterInput(bytes) {
    return scope.GemPng.hasSignature(bytes) || hasPnmSignature(bytes);
  }

  // PNG: every form of the format is read; all but 1-bit greyscale without
  // transparency are expanded to 8-bit grey or RGB, with alpha where the
  // PNG has it, and 16-bit samples scaled down with libpng's rounding.
  async function openPngReader(module, name, bytes) {
    let png;
    try {
      png = scope.GemPng.openReader(bytes);
    } catch (error) {
      if (error.noPixels !== undefined) throw noPixels(module, name, error.noPixels.width, error.noPixels.height);
      throw new Error(`${name}: ${error.message}`);
    }
    const { width, height, depth, colorType, channels: pngChannels, palette, transparency, pixelsPerMetre } = png;
    const large = tooLarge(module, name, width, height);
    if (large !== null) {
      png.release();
      throw large;
    }
    const bilevel = colorType === 0 && depth === 1 && transparency === null;
    // The samples a pixel the module is given, as libpng hands them over.
    const withAlpha = colorType === 4 || colorType === 6 || transparency !== null;
    const channels = (colorType === 0 || colorType === 4 ? 1 : 3) + (withAlpha ? 1 : 0);
    const to8 = (value) => {
      if (depth === 16) {
        const high = value >> 8;
        return high + ((((value & 0xff) - high + 128) * 65535) >> 24);
      }
      return depth === 8 ? value : (value * 255) / ((1 << depth) - 1);
    };
    const key = (offset) => (transparency[offset] << 8) | transparency[offset + 1];
    // The pixel as libpng hands it over, channels samples at out in row.
    const expand = (samples, at, row, out) => {
      switch (colorType) {
        case 0:
          row[out] = to8(samples[at]);
          if (transparency !== null) row[out + 1] = samples[at] === key(0) ? 0 : 255;
          return;
        case 2:
          for (let c = 0; c < 3; c++) row[out + c] = to8(samples[at + c]);
          if (transparency !== null) {
            row[out + 3] = samples[at] === key(0) && samples[at + 1] === key(2) && samples[at + 2] === key(4) ? 0 : 255;
          }
          return;
        case 3: {
          const index = samples[at];
          for (let c = 0; c < 3; c++) row[out + c] = 3 * index + c < palette.length ? palette[3 * index + c] : 0;
          if (transparency !== null) row[out + 3] = index < transparency.length ? transparency[index] : 255;
          return;
        }
        case 4:
          row[out] = to8(samples[at]);
          row[out + 1] = to8(samples[at + 1]);
          return;
        default:
          for (let c = 0; c < 4; c++) row[out + c] = to8(samples[at + c]);
      }
    };
    // One row of samples into row: bits, or channels 8-bit samples a pixel.
    const reduce = (samples, row) => {
      if (bilevel) {
        row.fill(0, 0, (width + 7) >> 3);
        for (let x = 0; x < width; x++) if (samples[x] === 0) row[x >> 3] |= 0x80 >> (x & 7);
        return;
      }
      if (colorType === 0 && depth === 8 && transparency === null) {
        row.set(samples);
        return;
      }
      for (let x = 0; x < width; x++) expand(samples, x * pngChannels, row, x * channels);
    };
    // Rows come in order; a row not yet inflated comes as a promise, and a
    // failure names the file.
    const named = (error) => {
      throw new Error(`${name}: ${error.message}`);
    };
    return {
      width, height, bilevel, channels, pixelsPerMetre,
      readRow(y, row) {
        let samples;
        try {
          samples = png.nextRow();
        } catch (error) {
          named(error);
        }
        if (samples instanceof Promise) return samples.then((ready) => reduce(ready, row), named);
        return reduce(samples, row);
      },
      release: () => png.release(),
    };
  }

  const isSpace = (c) => c === 0x20 || (c >= 0x09 && c <= 0x0d);
  const isDigit = (c) => c >= 0x30 && c <= 0x39;

  // PBM, PGM and PPM, plain and raw, read one row at a time.
  function openPnmReader(module, name, bytes) {
    let at = 0;
    let nextRow = 0;
    const next = () => (at < bytes.length ? bytes[at++] : -1);
    const bad = (why) => new Error(`${name}: ${why}`);
    const format = bytes[1];
    at = 2;
    const headerNumber = (what) => {
      let c = next();
      for (;;) {
        if (c === 0x23) {
          while (c !== 0x0a && c !== 0x0d && c !== -1) c = next();
        } else if (isSpace(c)) {
          c = next();
        } else {
          break;
        }
      }
      if (c === -1) throw bad(`the header ends before the ${what}`);
      if (!isDigit(c)) throw bad(`the header's ${what} is not a number`);
      let value = 0;
      while (isDigit(c)) {
        value = value * 10 + (c - 0x30);
        if (value > 0xffffffff) throw bad(`the header's ${what} is too large`);
        c = next();
      }
      if (c !== -1) at--;
      return value;
    };
    const width = headerNumber('width');
    const height = headerNumber('height');
    if (width === 0 || height === 0) throw noPixels(module, name, width, height);
    const large = tooLarge(module, name, width, height);
    if (large !== null) throw large;
    const plainBits = format === 0x31;
    const rawBits = format === 0x34;
    let maxval = 1;
    if (!plainBits && !rawBits) {
      maxval = headerNumber('maxval');
      if (maxval < 1 || maxval > 65535) throw bad(`maxval ${maxval} is outside 1-65535`);
    }
    const channels = format === 0x33 || format === 0x36 ? 3 : 1;
    // A greyscale of two levels is as bilevel as a bitmap.
    const bilevel = plainBits || rawBits || (channels === 1 && maxval === 1);
    const raw = format >= 0x34;
    if (raw) {
      // Exactly one whitespace character separates the header from raw data.
      const separator = next();
      if (separator === -1) throw truncated();
      if (!isSpace(separator)) throw bad('no whitespace after the header');
    }
    const samples = new Uint32Array(width * channels);
    const sampleBytes = maxval > 255 ? 2 : 1;
    function truncated() {
      return new Error(`${name}: truncated: the pixel data ends in row ${nextRow} of ${height}`);
    }
    const overMaxval = (value) => bad(`sample value ${value} in row ${nextRow} exceeds the maxval ${maxval}`);
    const take = (count) => {
      if (at + count > bytes.length) throw truncated();
      at += count;
      return at - count;
    };
    const plainSample = () => {
      let c = next();
      while (isSpace(c)) c = next();
      if (c === -1) throw truncated();
      if (!isDigit(c)) throw bad(`a character that is not a digit in the pixel data of row ${nextRow}`);
      let value = 0;
      while (isDigit(c)) {
        value = value * 10 + (c - 0x30);
        if (value > maxval) throw overMaxval(value);
        c = next();
      }
      if (c !== -1) at--;
      return value;
    };
    const scaled = (value) => Math.floor((value * 255 + Math.floor(maxval / 2)) / maxval);
    const rowBits = (width + 7) >> 3;
    function readRow(y, row) {
      if (plainBits) {
        row.fill(0, 0, rowBits);
        for (let x = 0; x < width; x++) {
          let c = next();
          while (isSpace(c)) c = next();
          if (c === -1) throw truncated();
          if (c !== 0x30 && c !== 0x31) throw bad(`a character other than 0 or 1 in the pixel data of row ${nextRow}`);
          if (c === 0x31) row[x >> 3] |= 0x80 >> (x & 7);
        }
      } else if (rawBits) {
        const start = take(rowBits);
        row.set(bytes.subarray(start, start + rowBits));
        if (width % 8 !== 0) row[rowBits - 1] &= (0xff << (8 - (width % 8))) & 0xff;
      } else {
        if (!raw) {
          for (let i = 0; i < samples.length; i++) samples[i] = plainSample();
        } else {
          const start = take(samples.length * sampleBytes);
          for (let i = 0; i < samples.length; i++) {
            samples[i] = sampleBytes === 2 ? (bytes[start + 2 * i] << 8) | bytes[start + 2 * i + 1] : bytes[start + i];
          }
          for (let i = 0; i < samples.length; i++) if (samples[i] > maxval) throw overMaxval(samples[i]);
        }
        if (bilevel) {
          row.fill(0, 0, rowBits);
          for (let x = 0; x < width; x++) if (samples[x] === 0) row[x >> 3] |= 0x80 >> (x & 7);
        } else {
          for (let i = 0; i < samples.length; i++) row[i] = scaled(samples[i]);
        }
      }
      nextRow++;
    }
    // Netpbm's formats carry no pixel size.
    return { width, height, bilevel, channels, pixelsPerMetre: null, readRow, release() {} };
  }

  async function openReader(module, name, bytes) {
    if (scope.GemPng.hasSignature(bytes)) return openPngReader(module, name, bytes);
    if (hasPnmSignature(bytes)) return openPnmReader(module, name, bytes);
    if (isImgFile(module, bytes)) throw new Error(`${name}: is already a GEM IMG file; encode reads PNG, PBM, PGM or PPM`);
    throw new Error(`${name}: not a PNG, PBM, PGM or PPM file`);
  }

  // Why the probe of the last decode refused its file.
  function probeRefusal(module) {
    return moduleString(module, module._webRefusalText());
  }

  // What a load that ended with result, after rows rows of height, means.
  function loadFailure(module, result, rows, height) {
    return moduleString(module, module._webLoadFailureText(result, rows, height))
      ?? `the filter module failed with result ${result}`;
  }

  // Why a load was stopped that delivered row index where row due was due.
  function rowOrderFailure(module, index, due) {
    return moduleString(module, module._webRowOrderText(index, due));
  }

  // Why a load that the module ended well, after rows rows of height, is not whole.
  function shortLoad(module, rows, height) {
    return moduleString(module, module._webShortLoadText(rows, height));
  }

  // What a save that ended with result means.
  function saveFailure(module, result, name, width, height) {
    const words = moduleString(module, module._webResultText(result));
    switch (result) {
      case RESULT_CREATE_FAILED: return `${words} ${name}`;
      case RESULT_WRITE_FAILED: return `${words} ${name}: the write was cut short`;
      case RESULT_NO_MEMORY: return `${name}: ${words}`;
      case RESULT_BAD_FORMAT: return `${name}: ${moduleString(module, module._webTooLargeText(width, height))}`;
      default: return `${name}: ${words ?? `the filter module failed with result ${result}`}`;
    }
  }

  scope.GemRasters = {
    RESULT_OK, HOST_STOPPED, isRasterInput, openReader,
    probeRefusal, loadFailure, rowOrderFailure, shortLoad, saveFailure,
  };
})(typeof self !== 'undefined' ? self : globalThis);
