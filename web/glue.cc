// SPDX-License-Identifier: MIT
// The page's host: drives fltInfo, fltLoad and fltSave over the in-memory
// kernel, exactly as the command-line host drives them over files, and
// hands rows to and from the page's script. Decoded rows leave through
// Module.onRow, rows to encode come in through Module.fetchRow; both run on
// the worker that calls in here, one call at a time. Either may answer
// with a promise instead of a result: the module's call is then suspended
// (Asyncify) until it settles, so that the script can wait for a stream
// without the module holding more than its row. Such a call has to be made
// through Module.ccall with { async: true }.
#include <emscripten.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/convert.h"
#include "img/format.h"
#include "imgfilter/kernel.h"
#include "imgfilter/pixel_size.h"
#include "imgfilter/probe.h"
#include "imgfilter/records.h"
#include "imgfilter/text.h"
#include "imgfilter/ximg.h"
#include "web/memory_kernel.h"

namespace {

// The names under which the page's input and the module's output live in
// the kernel for the length of one call.
constexpr const char *kInputName = "input.img";
constexpr const char *kOutputName = "output.img";
// Splices of those (web/memory_kernel.h): an XIMG input's records behind a
// standard header, and the output with the pixel size put in.
constexpr const char *kShownInputName = "input.img behind a standard header";
constexpr const char *kSizedOutputName = "output.img with its pixel size";

// The loader's input buffer, as gemimg's decode uses it.
constexpr int32_t kReadBufferSize = 64 * 1024;

}  // namespace

// The script's side of the rows. Each returns 1 to go on, or the value to
// stop the module with; a row callback may also return a promise of either
// (settle, in settle.js).
// planes: the bits a pixel of the rows the page is given; filePlanes the
// file's; ximgColours the colours of an XIMG file's own palette, or 0.
EM_JS(int32_t, pagePicture,
      (int32_t width, int32_t height, int32_t planes, int32_t imageSize, int32_t pixelWidth, int32_t pixelHeight,
       int32_t filePlanes, int32_t ximgColours),
      { return Module.onPicture(width, height, planes, imageSize, pixelWidth, pixelHeight, filePlanes, ximgColours); });
EM_JS(int32_t, pageRow, (int32_t index, const uint8_t *row, int32_t flags, const uint8_t *palette, int32_t colorCount),
      { return settle(Module.onRow, index, row, flags, palette, colorCount); });
EM_JS(int32_t, pageFetchRow, (int32_t index, uint8_t *row), { return settle(Module.fetchRow, index, row); });

namespace {

// Why the last webDecode's probe refused its file, in the words every host
// uses; empty when it did not.
std::string refusal;

// The XIMG header of the file being decoded, whose palette the rows are
// painted in; and a one-plane row in colours as 4-bit indices, the form the
// page paints sixteen colours in, as gemimg writes such a picture.
std::optional<ImgfilterXimg> ximg;
std::vector<uint8_t> ximgEntries;
std::vector<uint8_t> spreadRow;

// The bits a pixel of the picture as the page shows and writes it: the
// file's planes, or 4 for a one-plane XIMG file in other colours than white
// and black.
int32_t pictureBitsOf(const ImageFileInfo &info) {
  return ximg ? imgfilterXimgPictureBits(&*ximg, info.bitsPerPixel) : info.bitsPerPixel;
}

// An XIMG palette as the kernel's palettes hold one: blue, green, red, 0.
std::vector<uint8_t> kernelEntries(const ImgfilterXimg &header) {
  std::vector<uint8_t> entries;
  for (int32_t i = 0; i < header.colourCount; ++i) {
    entries.insert(entries.end(), {header.palette[i][2], header.palette[i][1], header.palette[i][0], 0});
  }
  return entries;
}

// Describes a file from its name alone, as the loader asks: the module's
// own probe over the kernel.
int32_t infoService(const char *fileName, ImageFileInfo *info, intptr_t, intptr_t) {
  return imgfilterProbeFile(fltInfo, fileName, info, nullptr, 0, nullptr);
}

int32_t rowSink(intptr_t, BitmapRecord *bitmap, uint8_t *row, int32_t flags, int32_t index, int32_t, intptr_t) {
  const auto *palette = static_cast<const web::Palette *>(bitmap->palette);
  if (ximg && ximg->bilevel < 0) {
    // White and black the other way round: the row is the host's to change.
    imgfilterXimgInvertRow(row, static_cast<uint32_t>(bitmap->width));
  } else if (ximg && ximg->bilevel == 0) {
    const uint8_t *shown = row;
    if (bitmap->bitsPerPixel == 1) {
      const auto width = static_cast<uint32_t>(bitmap->width);
      spreadRow.resize((size_t{width} + 1) / 2);
      imgfilterXimgSpreadRow(row, width, spreadRow.data());
      shown = spreadRow.data();
    }
    return pageRow(index, shown, flags, ximgEntries.data(), ximg->colourCount);
  }
  return pageRow(index, row, flags, palette != nullptr ? palette->entries.data() : nullptr,
                 palette != nullptr ? palette->count : 0);
}

// One save's conversion: the script gives a row of 8-bit samples (or, for
// a bilevel source, the bits themselves) at a time, and the host's rule
// reduces it to luminance and then to one bit a pixel, as gemimg does.
struct EncodeSession {
  int32_t width = 0;
  // Samples a pixel (1 grey, 2 grey and alpha, 3 RGB, 4 RGB and alpha), or
  // 0 for one bit a pixel.
  int32_t channels = 0;
  gemimg::Reduction reduction;
  bool invert = false;
  std::vector<uint8_t> row;
  std::vector<uint8_t> samples;
  std::vector<uint8_t> luminance;
  std::vector<uint8_t> colour;
  std::optional<gemimg::BilevelConverter> converter;
};

int32_t prepareConvert(BitmapRecord *, ConvertContext *context, int32_t, int32_t *, uint8_t **rowBuffer, int32_t,
                       intptr_t paramA, intptr_t, ColorRecord **colorRecord) {
  // The boundary carries the session as an integer.
  auto *session = reinterpret_cast<EncodeSession *>(paramA);  // NOLINT(performance-no-int-to-ptr)
  const auto width = static_cast<uint32_t>(session->width);
  // Never empty, so that a picture of width 0 still has a row buffer.
  session->row.assign(width == 0 ? 1 : (width + 7) / 8, 0);
  if (session->channels != 0) {
    session->samples.assign(static_cast<size_t>(width) * static_cast<uint32_t>(session->channels), 0);
    session->luminance.assign(width, 0);
  }
  session->colour.assign(COLOR_RECORD_INVERT_OFFSET + 1, 0);
  session->colour[COLOR_RECORD_INVERT_OFFSET] = session->invert ? 1 : 0;
  session->converter.emplace(width, session->reduction);
  *context = session;
  *rowBuffer = session->row.data();
  *colorRecord = reinterpret_cast<ColorRecord *>(session->colour.data());
  return 1;
}

int32_t fetchRow(BitmapRecord *, ConvertContext context, uint8_t *rowBuffer, int32_t index, int32_t, int32_t, intptr_t,
                 intptr_t, ColorRecord *) {
  // The script checks that rows come in order, as the dither needs.
  auto *session = static_cast<EncodeSession *>(context);
  if (session->channels == 0) {
    const int32_t result = pageFetchRow(index, rowBuffer);
    if (result != 1) return result;
  } else {
    const int32_t result = pageFetchRow(index, session->samples.data());
    if (result != 1) return result;
    gemimg::pixelsToLuminance(session->samples.data(), static_cast<uint32_t>(session->width),
                              static_cast<uint32_t>(session->channels), session->luminance.data());
    session->converter->convert(session->luminance.data(), rowBuffer);
  }
  return 1;
}

int32_t finishConvert(BitmapRecord *, ConvertContext *context, int32_t *, uint8_t **, ColorRecord **) {
  if (context != nullptr && *context != nullptr) {
    auto *session = static_cast<EncodeSession *>(*context);
    session->converter.reset();
  }
  return 1;
}

}  // namespace

extern "C" {

// Room for the next file to decode, size bytes, which the script fills in
// place, so that the file is held once, in the kernel. Null for an empty
// file, or a negative size.
EMSCRIPTEN_KEEPALIVE uint8_t *webInput(int32_t size) {
  if (size < 0) return nullptr;
  return web::makeFile(kInputName, static_cast<size_t>(size));
}

// Decodes the file that webInput made room for. Module.onPicture hears the
// probe's description first; then Module.onRow every row the module
// delivers. Returns the probe's result when it refused the file (and
// RESULT_BAD_FORMAT for a picture of no pixels), else the load's; *stage is
// 0 for the probe and 1 for the load. The file is gone afterwards.
EMSCRIPTEN_KEEPALIVE int32_t webDecode(int32_t *stage) {
  *stage = 0;
  ImageFileInfo info{};
  uint8_t header[IMGFILTER_HEADER_PROBE_BYTES] = {};
  size_t headerSize = 0;
  int32_t result = imgfilterProbeFile(fltInfo, kInputName, &info, header, sizeof header, &headerSize);
  refusal.clear();
  ximg.reset();
  const char *moduleName = kInputName;
  ImgfilterXimg extended{};
  if (result != RESULT_OK && imgfilterReadXimg(header, headerSize, &extended) == IMGFILTER_XIMG_READABLE) {
    // The module reads standard headers only: it is shown the file's records
    // behind one, and the rows are painted in the file's palette.
    ximg = extended;
    ximgEntries = kernelEntries(extended);
    web::makeSplice(
        kShownInputName, kInputName, 0, extended.recordOffset,
        std::vector<uint8_t>(extended.standardHeader, extended.standardHeader + IMGFILTER_XIMG_STANDARD_HEADER_BYTES));
    moduleName = kShownInputName;
    result = imgfilterProbeFile(fltInfo, moduleName, &info, header, sizeof header, &headerSize);
  }
  if (result == RESULT_OK && (info.width == 0 || info.height == 0)) {
    // Nothing to show: refused as every host refuses such a picture.
    refusal = imgfilterNoPixelsText(static_cast<uint32_t>(info.width), static_cast<uint32_t>(info.height));
    result = RESULT_BAD_FORMAT;
  } else if (result == RESULT_OK) {
    *stage = 1;
    // An accepted header is whole, its pixel size included.
    result = pagePicture(info.width, info.height, pictureBitsOf(info), info.imageSize,
                         static_cast<int32_t>(imgHeaderWord(header, IMG_WORD_PIXEL_WIDTH)),
                         static_cast<int32_t>(imgHeaderWord(header, IMG_WORD_PIXEL_HEIGHT)), info.bitsPerPixel,
                         ximg ? ximg->colourCount : 0);
  } else {
    const char *words = imgfilterRefusalText(header, headerSize);
    refusal = words != nullptr ? words : imgfilterResultText(result);
  }
  if (result == RESULT_OK) {
    BitmapRecord bitmap{};
    bitmap.bitsPerPixel = info.bitsPerPixel;
    LoadRequest request{};
    request.fileName = moduleName;
    request.bitmap = &bitmap;
    request.rowSink = rowSink;
    request.infoService = infoService;
    request.readBufferSize = kReadBufferSize;
    result = fltLoad(&request);
    // The palette is the host's, whatever the outcome.
    web::releasePalette(bitmap.palette);
  }
  web::removeSplice(kShownInputName);
  web::removeFile(kInputName);
  ximg.reset();
  return result;
}

// Encodes a width x height picture whose rows Module.fetchRow gives: bits
// when channels is 0, else width pixels of channels 8-bit samples each
// (1 grey, 2 grey and alpha, 3 RGB, 4 RGB and alpha), reduced to luminance
// by every host's rule and then to one bit by threshold or, when dither, by
// error diffusion, which takes no threshold; invert writes every byte
// inverted. A pixel size in micrometres (both sides not 0) goes into header
// words 4 and 5 in place of the module's 85 x 85, as the kernel writes its
// first block. Returns RESULT_BAD_REQUEST for channels outside 0-4, else
// fltSave's result; on RESULT_OK the file is webOutput's until
// webReleaseOutput.
EMSCRIPTEN_KEEPALIVE int32_t webEncode(int32_t width, int32_t height, int32_t channels, int32_t dither,
                                       int32_t threshold, int32_t invert, int32_t pixelWidth, int32_t pixelHeight) {
  if (channels < 0 || channels > 4) return RESULT_BAD_REQUEST;
  EncodeSession session;
  session.width = width;
  session.channels = channels;
  session.reduction.dither = dither != 0;
  session.reduction.threshold = threshold;
  session.invert = invert != 0;
  BitmapRecord bitmap{};
  bitmap.width = width;
  bitmap.height = height;
  bitmap.bitsPerPixel = channels == 0 ? 1 : 8;
  bitmap.flags = BITMAP_FLAG_SET_UP;
  bitmap.rowOrder = ROW_ORDER_TOP_DOWN;
  SaveRequest request{};
  request.fileName = kOutputName;
  if (pixelWidth > 0 && pixelHeight > 0 && pixelWidth <= UINT16_MAX && pixelHeight <= UINT16_MAX) {
    std::vector<uint8_t> words(IMGFILTER_PIXEL_SIZE_BYTES);
    imgfilterPixelSizeBytes(static_cast<uint16_t>(pixelWidth), static_cast<uint16_t>(pixelHeight), words.data());
    web::makeSplice(kSizedOutputName, kOutputName, IMGFILTER_PIXEL_SIZE_OFFSET, words.size(), words);
    request.fileName = kSizedOutputName;
  }
  request.bitmap = &bitmap;
  request.bitsPerPixel = 1;
  request.convertParamA = reinterpret_cast<intptr_t>(&session);
  request.prepareConvert = prepareConvert;
  request.finishConvert = finishConvert;
  request.fetchRow = fetchRow;
  const int32_t result = fltSave(&request);
  web::removeSplice(kSizedOutputName);
  if (result != RESULT_OK) web::removeFile(kOutputName);
  return result;
}

// The file the last successful webEncode wrote, and its size in bytes.
EMSCRIPTEN_KEEPALIVE const uint8_t *webOutput(int32_t *size) {
  const std::vector<uint8_t> *bytes = web::fileBytes(kOutputName);
  *size = bytes != nullptr ? static_cast<int32_t>(bytes->size()) : 0;
  return bytes != nullptr ? bytes->data() : nullptr;
}

EMSCRIPTEN_KEEPALIVE void webReleaseOutput() { web::removeFile(kOutputName); }

// Why the last webDecode's probe refused its file, in words.
EMSCRIPTEN_KEEPALIVE const char *webRefusalText() { return refusal.c_str(); }

// The words for a result code of the module, or null for one of the
// page's own (imgfilterResultText).
EMSCRIPTEN_KEEPALIVE const char *webResultText(int32_t result) { return imgfilterResultText(result); }

// Why a load that ended with result failed after rows of height rows, or
// null for a result of the page's own (imgfilterLoadFailureText).
EMSCRIPTEN_KEEPALIVE const char *webLoadFailureText(int32_t result, int32_t rows, int32_t height) {
  return imgfilterLoadFailureText(result, rows, height);
}

// "the filter module delivered row I where row D was due"
// (imgfilterRowOrderText).
EMSCRIPTEN_KEEPALIVE const char *webRowOrderText(int32_t index, int32_t due) {
  return imgfilterRowOrderText(index, due);
}

// "the filter module delivered N rows of M" (imgfilterShortLoadText).
EMSCRIPTEN_KEEPALIVE const char *webShortLoadText(int32_t rows, int32_t height) {
  return imgfilterShortLoadText(rows, height);
}

// "the picture has no pixels: W x H", for a file to encode whose header
// says so (imgfilterNoPixelsText).
EMSCRIPTEN_KEEPALIVE const char *webNoPixelsText(uint32_t width, uint32_t height) {
  return imgfilterNoPixelsText(width, height);
}

// Whether the size bytes at header begin a GEM IMG file, of a kind the
// module reads or not (imgfilterHeaderKind).
EMSCRIPTEN_KEEPALIVE int32_t webIsImgFile(const uint8_t *header, int32_t size) {
  return imgfilterHeaderKind(header, size > 0 ? static_cast<size_t>(size) : 0) != IMGFILTER_HEADER_NOT_IMG ? 1 : 0;
}

// PNG's pixels per metre for a pixel of that many micrometres, as gemimg
// writes them in pHYs; 0 for 0 (imgfilterPixelsPerMetre).
EMSCRIPTEN_KEEPALIVE uint32_t webPixelsPerMetre(uint32_t microns) { return imgfilterPixelsPerMetre(microns); }

// Whether a picture of width x height fits in a GEM IMG file, and the words
// when it does not (imgfilterFitsTheFormat, imgfilterTooLargeText); the
// script's sizes come as doubles, which hold every size a reader announces.
EMSCRIPTEN_KEEPALIVE int32_t webFitsTheFormat(double width, double height) {
  return width >= 0 && height >= 0 &&
                 imgfilterFitsTheFormat(static_cast<uint64_t>(width), static_cast<uint64_t>(height)) != 0
             ? 1
             : 0;
}
EMSCRIPTEN_KEEPALIVE const char *webTooLargeText(double width, double height) {
  return imgfilterTooLargeText(static_cast<uint64_t>(width), static_cast<uint64_t>(height));
}

// The micrometres of a header word for a PNG's pixels per metre, as gemimg
// encode takes them from pHYs (imgfilterMicronsFromPixelsPerMetre).
EMSCRIPTEN_KEEPALIVE uint32_t webMicronsFromPixelsPerMetre(uint32_t pixelsPerMetre) {
  return imgfilterMicronsFromPixelsPerMetre(pixelsPerMetre);
}

// The threshold gemimg encode takes when none is given
// (IMGFILTER_DEFAULT_THRESHOLD).
EMSCRIPTEN_KEEPALIVE int32_t webDefaultThreshold() { return IMGFILTER_DEFAULT_THRESHOLD; }

// Kernel blocks and handles still held: 0 after every call.
EMSCRIPTEN_KEEPALIVE int32_t webLiveResources() { return web::liveBlocks() + web::openHandles(); }

}  // extern "C"
