// SPDX-License-Identifier: MIT
// PNG in and out of the page, with the browser's zlib streams for the
// compression. Writing makes the same kind of file as gemimg decode: a
// one-plane picture as 1-bit greyscale (1 = white), a sixteen-colour one as
// 4-bit indices into its palette, so that the pixels are exactly the
// module's. Reading gives the raw samples and leaves the reduction to
// rasters.js. A classic script: it works in the page, the worker and Node.
'use strict';

(function (scope) {
  const SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];

  const CRC_TABLE = (() => {
    const table = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      table[n] = c >>> 0;
    }
    return table;
  })();

  function crc32(bytes, start, end) {
    let c = 0xffffffff;
    for (let i = start; i < end; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  }

  async function throughStream(bytes, stream) {
    const response = new Response(new Blob([bytes]).stream().pipeThrough(stream));
    return new Uint8Array(await response.arrayBuffer());
  }

  function chunk(type, data) {
    const out = new Uint8Array(12 + data.length);
    const view = new DataView(out.buffer);
    view.setUint32(0, data.length);
    for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
    out.set(data, 8);
    view.setUint32(8 + data.length, crc32(out, 4, 8 + data.length));
    return out;
  }

  // picture: { width, height, planes (1 or 4), palette: [[r, g, b] x 16],
  // rows: Uint8Array of height rows of rowBytes each, as the module delivers
  // them (one plane: bit set = black; four: two indices a byte, high first) }.
  async function encode(picture) {
    const { width, height, planes, rows } = picture;
    if (width === 0 || height === 0) {
      throw new Error(`a picture of ${width} x ${height} pixels cannot be written as PNG, which needs at least one pixel`);
    }
    const rowBytes = planes === 1 ? (width + 7) >> 3 : (width + 1) >> 1;
    const filtered = new Uint8Array(height * (rowBytes + 1));
    for (let y = 0; y < height; y++) {
      const out = y * (rowBytes + 1) + 1;  // filter type 0 before each row
      const row = rows.subarray(y * rowBytes, (y + 1) * rowBytes);
      if (planes === 1) {
        for (let i = 0; i < rowBytes; i++) filtered[out + i] = ~row[i] & 0xff;
        const used = width % 8;
        if (used !== 0) filtered[out + rowBytes - 1] &= (0xff << (8 - used)) & 0xff;
      } else {
        filtered.set(row, out);
        if (width % 2 !== 0) filtered[out + rowBytes - 1] &= 0xf0;
      }
    }
    const header = new Uint8Array(13);
    const view = new DataView(header.buffer);
    view.setUint32(0, width);
    view.setUint32(4, height);
    header[8] = planes === 1 ? 1 : 4;
    header[9] = planes === 1 ? 0 : 3;
    const parts = [new Uint8Array(SIGNATURE), chunk('IHDR', header)];
    if (planes !== 1) {
      const palette = new Uint8Array(48);
      for (let i = 0; i < 16; i++) palette.set(picture.palette[i] || [0, 0, 0], 3 * i);
      parts.push(chunk('PLTE', palette));
    }
    parts.push(chunk('IDAT', await throughStream(filtered, new CompressionStream('deflate'))));
    parts.push(chunk('IEND', new Uint8Array(0)));
    return new Uint8Array(await new Blob(parts).arrayBuffer());
  }

  function hasSignature(bytes) {
    return bytes.length >= 8 && SIGNATURE.every((b, i) => bytes[i] === b);
  }

  const CHANNELS = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };
  const DEPTHS = { 0: [1, 2, 4, 8, 16], 2: [8, 16], 3: [1, 2, 4, 8], 4: [8, 16], 6: [8, 16] };
  // Adam7: x start, y start, x step, y step of each pass.
  const PASSES = [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4], [1, 0, 2, 2], [0, 1, 1, 2]];

  function paeth(a, b, c) {
    const p = a + b - c;
    const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
  }

  // Reverses the filters of one pass in place; returns the offset past it.
  function unfilter(data, offset, rowBytes, rows, stride) {
    let previous = -1;
    for (let y = 0; y < rows; y++) {
      if (offset + 1 + rowBytes > data.length) throw new Error('truncated or corrupt PNG: the image data ends early');
      const type = data[offset];
      const row = offset + 1;
      for (let i = 0; i < rowBytes; i++) {
        const a = i >= stride ? data[row + i - stride] : 0;
        const b = previous >= 0 ? data[previous + i] : 0;
        const c = previous >= 0 && i >= stride ? data[previous + i - stride] : 0;
        let value = data[row + i];
        switch (type) {
          case 0: break;
          case 1: value += a; break;
          case 2: value += b; break;
          case 3: value += (a + b) >> 1; break;
          case 4: value += paeth(a, b, c); break;
          default: throw new Error(`truncated or corrupt PNG: bad filter type ${type}`);
        }
        data[row + i] = value & 0xff;
      }
      previous = row;
      offset = row + rowBytes;
    }
    return offset;
  }

  function sample(data, row, x, depth, channels, channel) {
    if (depth === 8) return data[row + x * channels + channel];
    if (depth === 16) {
      const at = row + 2 * (x * channels + channel);
      return (data[at] << 8) | data[at + 1];
    }
    const bit = x * depth;
    return (data[row + (bit >> 3)] >> (8 - depth - (bit & 7))) & ((1 << depth) - 1);
  }

  // The header and every sample: { width, height, depth, colorType,
  // channels, palette (Uint8Array of RGB) , transparency (tRNS bytes or
  // null), samples: Uint16Array, height x width x channels }.
  async function decode(bytes) {
    if (!hasSignature(bytes)) throw new Error('not a readable PNG file: no PNG signature');
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    let header = null;
    let palette = null;
    let transparency = null;
    const data = [];
    // Up to the first image data chunk the file is unreadable; from its
    // start on, damaged.
    let inData = false;
    const broken = (detail) => new Error(`${inData ? 'truncated or corrupt PNG' : 'not a readable PNG file'}: ${detail}`);
    let offset = 8;
    let ended = false;
    while (!ended) {
      if (offset + 8 > bytes.length) throw broken('the file ends before IEND');
      const length = view.getUint32(offset);
      const type = String.fromCharCode(...bytes.subarray(offset + 4, offset + 8));
      const body = offset + 8;
      if (type === 'IDAT') inData = true;
      if (body + length + 4 > bytes.length) throw broken(`the ${type} chunk is cut short`);
      if (crc32(bytes, offset + 4, body + length) !== view.getUint32(body + length)) throw broken(`${type}: CRC error`);
      const content = bytes.subarray(body, body + length);
      if (type === 'IHDR') {
        const v = new DataView(content.buffer, content.byteOffset, content.byteLength);
        header = { width: v.getUint32(0), height: v.getUint32(4), depth: content[8], colorType: content[9], interlace: content[12] };
      } else if (type === 'PLTE') {
        palette = content;
      } else if (type === 'tRNS') {
        transparency = content;
      } else if (type === 'IDAT') {
        data.push(content);
      } else if (type === 'IEND') {
        ended = true;
      }
      offset = body + length + 4;
    }
    if (header === null) throw new Error('not a readable PNG file: no IHDR chunk');
    const { width, height, depth, colorType, interlace } = header;
    if (!(colorType in CHANNELS) || !DEPTHS[colorType].includes(depth) || interlace > 1) {
      throw new Error(`not a readable PNG file: colour type ${colorType} at depth ${depth} is invalid`);
    }
    if (colorType === 3 && palette === null) throw new Error('not a readable PNG file: no palette');
    const channels = CHANNELS[colorType];
    let raw;
    try {
      raw = await throughStream(new Blob(data), new DecompressionStream('deflate'));
    } catch (error) {
      throw new Error('truncated or corrupt PNG: the compressed image data is damaged');
    }
    const stride = Math.max(1, (depth * channels) >> 3);
    const samples = new Uint16Array(width * height * channels);
    const passes = interlace === 1 ? PASSES : [[0, 0, 1, 1]];
    offset = 0;
    for (const [x0, y0, dx, dy] of passes) {
      const passWidth = Math.ceil((width - x0) / dx);
      const passHeight = Math.ceil((height - y0) / dy);
      if (passWidth <= 0 || passHeight <= 0) continue;
      const rowBytes = Math.ceil((passWidth * depth * channels) / 8);
      const start = offset;
      offset = unfilter(raw, offset, rowBytes, passHeight, stride);
      for (let py = 0; py < passHeight; py++) {
        const row = start + py * (rowBytes + 1) + 1;
        const y = y0 + py * dy;
        for (let px = 0; px < passWidth; px++) {
          const at = (y * width + x0 + px * dx) * channels;
          for (let c = 0; c < channels; c++) samples[at + c] = sample(raw, row, px, depth, channels, c);
        }
      }
    }
    return { width, height, depth, colorType, channels, palette, transparency, samples };
  }

  scope.GemPng = { encode, decode, hasSignature, crc32 };
})(typeof self !== 'undefined' ? self : globalThis);
