// SPDX-License-Identifier: MIT
// PNG in and out of the page, with the browser's zlib streams for the
// compression. Writing makes the same kind of file as gemimg decode: a
// one-plane picture as 1-bit greyscale (1 = white), a sixteen-colour one as
// 4-bit indices into its palette, so that the pixels are exactly the
// module's. Both work a row at a time through the streams, so that memory
// does not grow with the picture. Reading gives the raw samples and leaves
// the reduction to rasters.js. A classic script: it works in the page, the worker and Node.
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

  function chunk(type, data) {
    const out = new Uint8Array(12 + data.length);
    const view = new DataView(out.buffer);
    view.setUint32(0, data.length);
    for (let i = 0; i < 4; i++) out[4 + i] = type.charCodeAt(i);
    out.set(data, 8);
    view.setUint32(8 + data.length, crc32(out, 4, 8 + data.length));
    return out;
  }

  // Filtered rows go to the compressor in pieces of about this many bytes;
  // what the compressor makes of them is kept as Blobs, which the browser
  // may hold outside the script's memory.
  const PIECE_BYTES = 1 << 18;
  const BLOB_BYTES = 1 << 24;

  // A PNG written a row at a time, of the same kind as gemimg decode writes.
  // picture: { width, height, planes (1 or 4), palette: [[r, g, b] x 16],
  // pixelsPerMetre: { x, y } or null }. addRow(row) takes each row as the
  // module delivers it (one plane: bit set = black; four: two indices a
  // byte, high first) and returns nothing, or a promise to wait for before
  // the next row when the compressor is behind. finish() gives the file as
  // a Blob; rows not added by then are written white (index 0).
  function createWriter(picture) {
    const { width, height, planes } = picture;
    if (width === 0 || height === 0) {
      throw new Error(`a picture of ${width} x ${height} pixels cannot be written as PNG, which needs at least one pixel`);
    }
    const rowBytes = planes === 1 ? (width + 7) >> 3 : (width + 1) >> 1;
    const header = new Uint8Array(13);
    const view = new DataView(header.buffer);
    view.setUint32(0, width);
    view.setUint32(4, height);
    header[8] = planes === 1 ? 1 : 4;
    header[9] = planes === 1 ? 0 : 3;
    let parts = [new Uint8Array(SIGNATURE), chunk('IHDR', header)];
    if (planes !== 1) {
      const palette = new Uint8Array(48);
      for (let i = 0; i < 16; i++) palette.set(picture.palette[i] || [0, 0, 0], 3 * i);
      parts.push(chunk('PLTE', palette));
    }
    if (picture.pixelsPerMetre) {
      const size = new Uint8Array(9);
      const sizeView = new DataView(size.buffer);
      sizeView.setUint32(0, picture.pixelsPerMetre.x);
      sizeView.setUint32(4, picture.pixelsPerMetre.y);
      size[8] = 1;  // the unit is the metre
      parts.push(chunk('pHYs', size));
    }
    let heldBytes = 0;
    // Each piece the compressor gives back is an IDAT chunk of its own.
    const keep = (data) => {
      parts.push(chunk('IDAT', data));
      heldBytes += data.length;
      if (heldBytes >= BLOB_BYTES) {
        parts = [new Blob(parts)];
        heldBytes = 0;
      }
    };
    const stream = new CompressionStream('deflate');
    const input = stream.writable.getWriter();
    const output = stream.readable.getReader();
    const drained = (async () => {
      for (;;) {
        const { done, value } = await output.read();
        if (done) return;
        keep(value);
      }
    })();
    drained.catch(() => {});
    const piece = new Uint8Array(Math.max(1, Math.floor(PIECE_BYTES / (rowBytes + 1))) * (rowBytes + 1));
    let used = 0;
    let rows = 0;
    const send = () => {
      input.write(piece.slice(0, used)).catch(() => {});
      used = 0;
      // Ready again once the compressor has taken what it was given.
      return input.desiredSize > 0 ? undefined : input.ready;
    };
    const put = (row) => {
      const out = used + 1;  // filter type 0 before each row
      piece[used] = 0;
      if (row === null) {
        piece.fill(planes === 1 ? 0xff : 0, out, out + rowBytes);
      } else if (planes === 1) {
        for (let i = 0; i < rowBytes; i++) piece[out + i] = ~row[i] & 0xff;
      } else {
        piece.set(row.subarray(0, rowBytes), out);
      }
      if (planes === 1 && width % 8 !== 0) piece[out + rowBytes - 1] &= (0xff << (8 - (width % 8))) & 0xff;
      if (planes !== 1 && width % 2 !== 0) piece[out + rowBytes - 1] &= 0xf0;
      used += rowBytes + 1;
      rows++;
      return used === piece.length ? send() : undefined;
    };
    return {
      addRow(row) {
        if (rows >= height) throw new Error(`a PNG of ${height} rows was given more`);
        return put(row);
      },
      async finish() {
        while (rows < height) await put(null);
        if (used > 0) await send();
        await input.close();
        await drained;
        parts.push(chunk('IEND', new Uint8Array(0)));
        return new Blob(parts, { type: 'image/png' });
      },
    };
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

  // Reverses the filter of one row in place, given the row above (or null).
  function unfilterRow(type, row, previous, stride) {
    const length = row.length;
    switch (type) {
      case 0: return;
      case 1:
        for (let i = stride; i < length; i++) row[i] = (row[i] + row[i - stride]) & 0xff;
        return;
      case 2:
        if (previous !== null) for (let i = 0; i < length; i++) row[i] = (row[i] + previous[i]) & 0xff;
        return;
      case 3:
        for (let i = 0; i < length; i++) {
          const a = i >= stride ? row[i - stride] : 0;
          const b = previous !== null ? previous[i] : 0;
          row[i] = (row[i] + ((a + b) >> 1)) & 0xff;
        }
        return;
      case 4:
        for (let i = 0; i < length; i++) {
          const a = i >= stride ? row[i - stride] : 0;
          const b = previous !== null ? previous[i] : 0;
          const c = previous !== null && i >= stride ? previous[i - stride] : 0;
          row[i] = (row[i] + paeth(a, b, c)) & 0xff;
        }
        return;
      default: throw new Error(`truncated or corrupt PNG: bad filter type ${type}`);
    }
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

  // Compressed image data goes into the inflater this much at a time, so
  // that what one piece inflates to stays small (zlib expands at most about
  // a thousandfold).
  const INFLATE_PIECE = 1 << 12;

  // The image data inflated a piece at a time, with backpressure: take(n)
  // gives the next n bytes (a view valid until the next call), or a promise
  // of them; it fails when the data is damaged or ends first.
  function inflater(pieces) {
    const stream = new DecompressionStream('deflate');
    const input = stream.writable.getWriter();
    const output = stream.readable.getReader();
    const damaged = () => new Error('truncated or corrupt PNG: the compressed image data is damaged');
    (async () => {
      for (const data of pieces) {
        for (let at = 0; at < data.length; at += INFLATE_PIECE) {
          await input.ready;
          input.write(data.subarray(at, at + INFLATE_PIECE)).catch(() => {});
        }
      }
      await input.close();
    })().catch(() => {});
    // Inflated bytes not yet taken: held[start...].
    let held = new Uint8Array(0);
    let start = 0;
    let ended = false;
    let buffer = new Uint8Array(0);
    const give = (count) => {
      if (buffer.length < count) buffer = new Uint8Array(count);
      buffer.set(held.subarray(start, start + count));
      start += count;
      return buffer.subarray(0, count);
    };
    const gather = async (count) => {
      if (buffer.length < count) buffer = new Uint8Array(count);
      let filled = held.length - start;
      buffer.set(held.subarray(start), 0);
      for (;;) {
        let next;
        try {
          next = await output.read();
        } catch {
          throw damaged();
        }
        if (next.done) {
          ended = true;
          throw new Error('truncated or corrupt PNG: the image data ends early');
        }
        const piece = next.value;
        const used = Math.min(piece.length, count - filled);
        buffer.set(piece.subarray(0, used), filled);
        filled += used;
        if (filled === count) {
          held = piece;
          start = used;
          return buffer.subarray(0, count);
        }
      }
    };
    return {
      take(count) {
        return held.length - start >= count ? give(count) : gather(count);
      },
      release() {
        if (!ended) output.cancel().catch(() => {});
      },
    };
  }

  // Interlaced image data is read whole, and the page holds at most this
  // much of it.
  const INTERLACED_BYTES_MAX = 1 << 28;

  // A PNG read a row at a time: its header (width, height, depth,
  // colorType, channels, palette: Uint8Array of RGB, transparency: tRNS
  // bytes or null, pixelsPerMetre: pHYs in metres as { x, y }, or null)
  // and nextRow(), which gives the next row's samples, width
  // x channels of them (a view valid until the next call), or a promise of
  // them. The chunks are checked before anything is inflated, and nothing
  // of the picture's size is allocated but a row or two (an interlaced
  // file, whose rows come in seven passes, is held whole, under a limit
  // checked before the first row). release() lets go of what a reader stopped early
  // still holds.
  function openReader(bytes) {
    if (!hasSignature(bytes)) throw new Error('not a readable PNG file: no PNG signature');
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    let header = null;
    let palette = null;
    let transparency = null;
    let pixelsPerMetre = null;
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
        if (length < 13) throw broken('the IHDR chunk is too short');
        const v = new DataView(content.buffer, content.byteOffset, content.byteLength);
        header = { width: v.getUint32(0), height: v.getUint32(4), depth: content[8], colorType: content[9], interlace: content[12] };
      } else if (type === 'PLTE') {
        palette = content;
      } else if (type === 'tRNS') {
        transparency = content;
      } else if (type === 'pHYs' && length >= 9 && content[8] === 1) {
        // A size in metres; a unit of 0 gives the pixels' shape alone.
        const v = new DataView(content.buffer, content.byteOffset, content.byteLength);
        pixelsPerMetre = { x: v.getUint32(0), y: v.getUint32(4) };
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
    if (width === 0 || height === 0 || width > 0x7fffffff || height > 0x7fffffff) {
      // A caller with words of its own for a picture of no pixels finds
      // the size in noPixels.
      const error = new Error(`not a readable PNG file: a size of ${width} x ${height} pixels, which PNG does not allow`);
      if (width === 0 || height === 0) error.noPixels = { width, height };
      throw error;
    }
    if (colorType === 3 && palette === null) throw new Error('not a readable PNG file: no palette');
    const channels = CHANNELS[colorType];
    const stride = Math.max(1, (depth * channels) >> 3);
    const passes = (interlace === 1 ? PASSES : [[0, 0, 1, 1]]).map(([x0, y0, dx, dy]) => {
      const passWidth = Math.max(0, Math.ceil((width - x0) / dx));
      const passHeight = Math.max(0, Math.ceil((height - y0) / dy));
      return { x0, y0, dx, dy, passWidth, passHeight, rowBytes: Math.ceil((passWidth * depth * channels) / 8) };
    }).filter((pass) => pass.passWidth > 0 && pass.passHeight > 0);
    const description = { width, height, depth, colorType, channels, palette, transparency, pixelsPerMetre };
    let y = 0;
    let source = null;
    let next = null;
    // Nothing of the picture's size is made before its first row is asked
    // for: the caller checks the size first.
    const start = () => {
      source = inflater(data);
      next = rowReader(source);
    };
    // The rows of a plain file are read as they are asked for; an
    // interlaced one's seven passes are read whole at the first row.
    const rowReader = (source) => {
      const samples = new Uint16Array(width * channels);
      if (interlace !== 1) {
        const { rowBytes } = passes[0];
        let previous = null;
        let current = new Uint8Array(rowBytes);
        const unpack = (filtered) => {
          const type = filtered[0];
          current.set(filtered.subarray(1));
          unfilterRow(type, current, previous, stride);
          if (depth === 8) {
            samples.set(current);
          } else {
            for (let x = 0; x < width; x++) {
              for (let c = 0; c < channels; c++) samples[x * channels + c] = sample(current, 0, x, depth, channels, c);
            }
          }
          const swap = previous ?? new Uint8Array(rowBytes);
          previous = current;
          current = swap;
          y++;
          return samples;
        };
        return () => {
          const filtered = source.take(rowBytes + 1);
          return filtered instanceof Promise ? filtered.then(unpack) : unpack(filtered);
        };
      }
      // Every pass in one buffer, unfiltered, then rows gathered from them.
      let whole = null;
      const gatherAll = async () => {
        const total = passes.reduce((sum, pass) => sum + (pass.rowBytes + 1) * pass.passHeight, 0);
        if (total > INTERLACED_BYTES_MAX) {
          throw new Error(`an interlaced PNG of ${width} x ${height} pixels is too large for this page, ` +
            `which reads at most ${INTERLACED_BYTES_MAX >> 20} MiB of interlaced image data`);
        }
        whole = [];
        for (const pass of passes) {
          const rows = new Uint8Array(pass.rowBytes * pass.passHeight);
          let previous = null;
          for (let py = 0; py < pass.passHeight; py++) {
            const filtered = await source.take(pass.rowBytes + 1);
            const row = rows.subarray(py * pass.rowBytes, (py + 1) * pass.rowBytes);
            row.set(filtered.subarray(1));
            unfilterRow(filtered[0], row, previous, stride);
            previous = row;
          }
          whole.push(rows);
        }
      };
      const assemble = () => {
        passes.forEach((pass, index) => {
          if ((y - pass.y0) % pass.dy !== 0 || y < pass.y0) return;
          const row = ((y - pass.y0) / pass.dy) * pass.rowBytes;
          for (let px = 0; px < pass.passWidth; px++) {
            const at = (pass.x0 + px * pass.dx) * channels;
            for (let c = 0; c < channels; c++) samples[at + c] = sample(whole[index], row, px, depth, channels, c);
          }
        });
        y++;
        return samples;
      };
      return () => (whole === null ? gatherAll().then(assemble) : assemble());
    };
    return {
      ...description,
      nextRow() {
        if (y >= height) throw new Error(`a PNG of ${height} rows was asked for more`);
        if (next === null) start();
        return next();
      },
      release: () => source?.release(),
    };
  }

  // The header and every sample, for small files: the reader's fields and
  // samples, a Uint16Array of height x width x channels.
  async function decode(bytes) {
    const reader = openReader(bytes);
    const { width, height, channels } = reader;
    const samples = new Uint16Array(width * height * channels);
    for (let y = 0; y < height; y++) samples.set(await reader.nextRow(), y * width * channels);
    reader.release();
    return { ...reader, samples };
  }

  scope.GemPng = { createWriter, openReader, decode, hasSignature, crc32 };
})(typeof self !== 'undefined' ? self : globalThis);
