// SPDX-License-Identifier: MIT
// decode: GEM IMG to PNG or PNM. The module's rows go straight from rowSink
// to the writer, one at a time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "host/atomic_file.h"
#include "host/batch.h"
#include "host/callbacks.h"
#include "host/commands.h"
#include "host/failure.h"
#include "host/input_file.h"
#include "host/module.h"
#include "host/png_io.h"
#include "host/pnm_io.h"
#include "host/probe.h"
#include "host/result_words.h"
#include "host/standard_output.h"
#include "imgfilter/reference_kernel.h"
#include "imgfilter/text.h"

namespace gemimg {
namespace {

// The loader's input buffer: large enough that a picture is read in a few
// kernel calls, small enough to be nothing beside the rows.
constexpr int32_t kReadBufferSize = 64 * 1024;
// A stream's: each read waits until its block is full (or the stream ends),
// so a small block lets rows out as soon as their bytes have come. The
// kernel reads the stream itself in larger pieces.
constexpr int32_t kStreamReadBufferSize = 512;

enum class OutputFormat { Png, Pbm, Pgm, Ppm, Pnm };

bool endsWith(const std::string &text, const std::string &suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string lowered(std::string text) {
  for (char &c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

OutputFormat formatNamed(const std::string &name) {
  if (name == "png") return OutputFormat::Png;
  if (name == "pbm") return OutputFormat::Pbm;
  if (name == "pgm") return OutputFormat::Pgm;
  if (name == "ppm") return OutputFormat::Ppm;
  return OutputFormat::Pnm;
}

// --format, else the output's extension, else PNG (PNM on standard output).
OutputFormat chooseFormat(const Options &options) {
  if (!options.format.empty()) return formatNamed(options.format);
  const bool standardOutput =
      outputDescriptor(options.output) >= 0 ||
      (options.output.empty() && options.outDir.empty() && options.inputs.size() == 1 && options.inputs[0] == "-");
  if (standardOutput) return OutputFormat::Pnm;
  if (options.output.empty()) return OutputFormat::Png;
  const std::string name = lowered(options.output);
  for (const char *extension : {"png", "pbm", "pgm", "ppm", "pnm"}) {
    if (endsWith(name, std::string(".") + extension)) return formatNamed(extension);
  }
  throw UsageError("cannot tell the format from the name " + options.output +
                   "; add --format png, pbm, pgm, ppm or pnm");
}

const char *extensionFor(OutputFormat format, int32_t planes) {
  switch (format) {
    case OutputFormat::Png: return ".png";
    case OutputFormat::Pbm: return ".pbm";
    case OutputFormat::Pgm: return ".pgm";
    case OutputFormat::Ppm: return ".ppm";
    case OutputFormat::Pnm: break;
  }
  return planes == 1 ? ".pbm" : ".ppm";
}

// stdio's default of 4 KiB costs a system call per 4 KiB of picture, which
// was the larger part of decoding a page. glibc takes a size only with a
// buffer. Standard output may be flushed after the thread that wrote it has
// ended, so its buffer is static; a thread closes each file it writes before
// it starts the next, so a buffer per thread serves every file. That buffer
// is taken on first use: a thread_local array would be cleared, page by
// page, at every start of the program, decode or not.
constexpr size_t kOutputBufferBytes = size_t{256} * 1024;

void bufferOutput(std::FILE *stream) {
  static char standardOutputBuffer[kOutputBufferBytes];
  static thread_local std::unique_ptr<char[]> fileBuffer;
  char *buffer = standardOutputBuffer;
  if (stream != stdout) {
    if (!fileBuffer) fileBuffer.reset(new char[kOutputBufferBytes]);
    buffer = fileBuffer.get();
  }
  std::setvbuf(stream, buffer, _IOFBF, kOutputBufferBytes);
}

// The threads that a PNG writer may use beside its own: its share of the
// cores that the batch's conversions leave.
unsigned compressionThreads(const Options &options) {
  const unsigned share = usableCores() / batchThreads({options.jobs, options.quiet}, options.inputs.size());
  return share > 1 ? share - 1 : 0;
}

// The bytes of a row in the output, before any compression, for a
// picture of pictureBits bits a pixel.
uint32_t rowBytesOf(OutputFormat format, uint32_t width, int32_t pictureBits) {
  const bool pixmap = format == OutputFormat::Ppm || (format == OutputFormat::Pnm && pictureBits != 1);
  if (pixmap) return width * 3;
  if (format == OutputFormat::Pgm) return width;
  return pictureBits == 1 ? (width + 7) / 8 : (width + 1) / 2;
}

std::unique_ptr<RasterWriter> makeWriter(OutputFormat format, int32_t planes, std::FILE *stream,
                                         const std::string &name, PixelSize pixelSize, unsigned threads) {
  // The stream has seen no I/O yet. The PNM writer gathers its rows in a
  // buffer of its own (see makePnmWriter).
  if (format == OutputFormat::Png) {
    bufferOutput(stream);
    return makePngWriter(stream, name, pixelSize, threads);
  }
  if (format == OutputFormat::Pgm) return makePnmWriter(stream, name, PnmKind::Graymap);
  const bool bitmap = format == OutputFormat::Pbm || (format == OutputFormat::Pnm && planes == 1);
  return makePnmWriter(stream, name, bitmap ? PnmKind::Bitmap : PnmKind::Pixmap);
}

// The picture in the module's palette, or in an XIMG file's own.
ModulePicture modulePicture(const BitmapRecord &bitmap, int32_t planes, const ImgfilterXimg *ximg) {
  ModulePicture picture;
  picture.width = static_cast<uint32_t>(bitmap.width);
  picture.height = static_cast<uint32_t>(bitmap.height);
  picture.planes = planes;
  if (ximg != nullptr && ximg->bilevel == 0) {
    for (size_t i = 0; i < static_cast<size_t>(ximg->colourCount); ++i) {
      picture.palette[i] = {ximg->palette[i][0], ximg->palette[i][1], ximg->palette[i][2]};
    }
    picture.colorCount = ximg->colourCount;
    return picture;
  }
  const int32_t count = std::min<int32_t>(krnPaletteCount(bitmap.palette), 16);
  if (const uint8_t *entries = krnPaletteEntries(bitmap.palette)) {
    for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
      // Kernel palette entries are blue, green, red, 0.
      picture.palette[i] = {entries[4 * i + 2], entries[4 * i + 1], entries[4 * i]};
    }
  }
  picture.colorCount = count;
  return picture;
}

class DecodeSession : public LoadSession {
 public:
  // planes: the picture's as it is written (outcome.pictureBits), which a
  // one-plane picture in colours writes as four. mayEndWhite: rows of white
  // may follow the module's (--partial). flushEachRow: rows go out as they
  // come, to a stream.
  DecodeSession(RasterWriter &writer, const ProbeOutcome &outcome, bool mayEndWhite, bool flushEachRow)
      : writer_(writer),
        planes_(outcome.pictureBits),
        spread_(outcome.pictureBits != outcome.info.bitsPerPixel),
        inverted_(outcome.ximg && outcome.ximg->bilevel < 0),
        ximg_(outcome.ximg ? &*outcome.ximg : nullptr),
        mayEndWhite_(mayEndWhite),
        flushEachRow_(flushEachRow) {}

  // The picture as the writer is to begin it.
  ModulePicture pictureOf(const BitmapRecord &bitmap) const {
    ModulePicture picture = modulePicture(bitmap, planes_, ximg_);
    picture.mayEndWhite = mayEndWhite_;
    return picture;
  }

  void acceptRow(const BitmapRecord &bitmap, const uint8_t *row, int32_t index, int32_t) override {
    if (index != static_cast<int32_t>(rows_) || index >= bitmap.height) {
      throw Failure(imgfilterRowOrderText(index, static_cast<int32_t>(rows_)));
    }
    if (rows_ == 0) writer_.begin(pictureOf(bitmap));
    writer_.writeRow(spread_     ? spread(row, static_cast<uint32_t>(bitmap.width))
                     : inverted_ ? invert(row, static_cast<uint32_t>(bitmap.width))
                                 : row);
    ++rows_;
    reportRows(rows_, static_cast<uint32_t>(bitmap.height));
    if (flushEachRow_) writer_.flush();
  }

  uint32_t rows() const { return rows_; }

 private:
  // A one-bit row as 4-bit palette indices, two a byte: colour 0 or 1.
  const uint8_t *spread(const uint8_t *row, uint32_t width) {
    spreadRow_.resize((size_t{width} + 1) / 2);
    imgfilterXimgSpreadRow(row, width, spreadRow_.data());
    return spreadRow_.data();
  }

  // A one-bit row whose set bits are white as one whose set bits are black.
  const uint8_t *invert(const uint8_t *row, uint32_t width) {
    spreadRow_.assign(row, row + (size_t{width} + 7) / 8);
    imgfilterXimgInvertRow(spreadRow_.data(), width);
    return spreadRow_.data();
  }

  RasterWriter &writer_;
  int32_t planes_;
  bool spread_;
  bool inverted_;
  const ImgfilterXimg *ximg_;
  std::vector<uint8_t> spreadRow_;
  bool mayEndWhite_;
  bool flushEachRow_;
  uint32_t rows_ = 0;
};

struct PaletteRelease {
  void operator()(void *palette) const { krnReleasePalette(palette); }
};

std::string loadFailure(int32_t result, const DecodeSession &session, const ImageFileInfo &info,
                        const ProbeOutcome &again) {
  std::string words = resultWords(result);
  switch (result) {
    case RESULT_CORRUPT_ROW: return imgfilterLoadFailureText(result, static_cast<int32_t>(session.rows()), info.height);
    case RESULT_OPEN_FAILED:
      return words + ": " + systemErrorText(again.systemError != 0 ? again.systemError : krnLastError());
    default: return words;
  }
}

// Decodes input into writer; throws Failure. With partial, a file whose
// rows break off is written whole, the rows not read white, and the
// failure comes back to be reported once the output is in place.
std::optional<Failure> decodeInto(const FilterModule &module, const InputFile &input, const ProbeOutcome &outcome,
                                  RasterWriter &writer, bool partial, bool flushEachRow = false) {
  const ImageFileInfo &info = outcome.info;
  DecodeSession session(writer, outcome, partial, flushEachRow);
  BitmapRecord bitmap{};
  bitmap.bitsPerPixel = info.bitsPerPixel;
  LoadRequest request{};
  request.fileName = outcome.moduleFileName.c_str();
  request.bitmap = &bitmap;
  request.rowSink = rowSink;
  request.sinkParam = 0;
  request.infoService = infoService;
  request.readBufferSize = input.isStream() ? kStreamReadBufferSize : kReadBufferSize;
  request.sinkUserData = reinterpret_cast<intptr_t>(static_cast<LoadSession *>(&session));
  const KnownDescription known(request.fileName, info);
  const int32_t result = module.load(&request);
  // The palette is the host's, whatever the outcome.
  const std::unique_ptr<void, PaletteRelease> palette(bitmap.palette);
  if (result == kHostStopped && session.failure) std::rethrow_exception(session.failure);
  if (result == RESULT_CORRUPT_ROW && partial) {
    const uint32_t kept = session.rows();
    if (kept == 0) writer.begin(session.pictureOf(bitmap));
    for (uint32_t row = kept; row < static_cast<uint32_t>(info.height); ++row) writer.writeWhiteRow();
    writer.finish();
    return Failure(input.displayName(), loadFailure(result, session, info, {}) + "; kept " + std::to_string(kept) +
                                            (kept == 1 ? " row" : " rows") + ", the rest is white");
  }
  if (result != RESULT_OK) {
    ProbeOutcome again;
    if (result == RESULT_OPEN_FAILED) again = probeFile(module.info, input.path().c_str());
    throw Failure(input.displayName(), loadFailure(result, session, info, again));
  }
  if (session.rows() != static_cast<uint32_t>(info.height)) {
    if (session.rows() != 0) {
      throw Failure(input.displayName(), imgfilterShortLoadText(static_cast<int32_t>(session.rows()), info.height));
    }
    ModulePicture empty;
    empty.width = static_cast<uint32_t>(info.width);
    empty.height = 0;
    empty.planes = outcome.pictureBits;
    writer.begin(empty);
  }
  writer.finish();
  return std::nullopt;
}

// Decodes input into a descriptor of the program's own, standard output's
// or one that a name such as /dev/stderr denotes, as it comes. Returns the
// damage that --partial wrote past, as decodeInto does.
std::optional<Failure> decodeThrough(int descriptor, const std::string &target, const FilterModule &module,
                                     const InputFile &input, const ProbeOutcome &outcome, OutputFormat format,
                                     unsigned threads, bool partial) {
  const ImageFileInfo &info = outcome.info;
  std::FILE *stream = stdout;
  OwnedFile copy;
  const std::string name = descriptor == STDOUT_FILENO ? "standard output" : target;
  if (descriptor != STDOUT_FILENO) {
    Descriptor own(::fcntl(descriptor, F_DUPFD_CLOEXEC, 0));
    if (own.isOpen()) copy.reset(::fdopen(own.get(), "wb"));
    // fdopen says EINVAL for a descriptor open for reading only, which
    // write(2) would call a bad descriptor.
    if (!copy) throw Failure("cannot write " + name + ": " + systemErrorText(errno == EINVAL ? EBADF : errno));
    own.release();
    stream = copy.get();
  }
  if (descriptor == STDOUT_FILENO) {
    widenStandardOutputPipe(uint64_t{rowBytesOf(format, static_cast<uint32_t>(info.width), outcome.pictureBits)} *
                            static_cast<uint32_t>(info.height));
  }
  std::optional<Failure> damage;
  try {
    const auto writer = makeWriter(format, outcome.pictureBits, stream, name, outcome.pixelSize, threads);
    // Rows of a stream go on to the next program as they come.
    damage = decodeInto(module, input, outcome, *writer, partial, input.isStream());
  } catch (const Failure &) {
    if (standardOutputClosed(descriptor)) throw StandardOutputClosed();
    throw;
  }
  if (descriptor == STDOUT_FILENO) {
    flushStandardOutput();
    return damage;
  }
  const bool written = std::fflush(stream) == 0 && std::ferror(stream) == 0;
  const int error = errno;
  const bool closed = std::fclose(copy.release()) == 0;
  const int closeError = errno;
  if (written && closed) return damage;
  if (standardOutputClosed(descriptor)) throw StandardOutputClosed();
  throw Failure("cannot write " + name + ": " + systemErrorText(written ? closeError : error));
}

void decodeOne(const FilterModule &module, const Options &options, const InputFiles &inputs,
               const std::string &argument, OutputFormat format, unsigned threads) {
  const InputFile input(argument);
  const ProbeOutcome outcome = probeInput(module.info, input.path());
  if (outcome.result != RESULT_OK) {
    throw Failure(input.displayName(), probeRefusal(outcome));
  }
  const ImageFileInfo &info = outcome.info;
  // No PNG or Netpbm file holds a picture without pixels; refused before
  // any output exists.
  if (info.width == 0 || info.height == 0) {
    throw Failure(input.displayName(), noPixels(static_cast<uint32_t>(info.width), static_cast<uint32_t>(info.height)));
  }
  if ((format == OutputFormat::Pbm || format == OutputFormat::Pgm) && outcome.pictureBits != 1) {
    throw Failure(input.displayName(), notBilevelText(format == OutputFormat::Pbm ? PnmKind::Bitmap : PnmKind::Graymap,
                                                      info.bitsPerPixel == 1));
  }
  const std::string target = outputPathFor(options, argument, extensionFor(format, outcome.pictureBits));
  inputs.refuseAsOutput(input.displayName(), target);
  std::optional<Failure> damage;
  if (const int descriptor = outputDescriptor(target); descriptor >= 0) {
    damage = decodeThrough(descriptor, target, module, input, outcome, format, threads, options.partial);
    if (damage) throw *damage;
    return;
  }
  AtomicFile output(target, existingOutputs(options), options.sync);
  {
    const auto writer = makeWriter(format, outcome.pictureBits, output.stream(), target, outcome.pixelSize, threads);
    damage = decodeInto(module, input, outcome, *writer, options.partial);
  }
  output.commit();
  if (damage) throw *damage;
}

}  // namespace

int runDecode(const Options &options) {
  const OutputFormat format = chooseFormat(options);
  if (format == OutputFormat::Png && !options.output.empty() && outputDescriptor(options.output) >= 0 &&
      ::isatty(outputDescriptor(options.output)) == 1) {
    throw UsageError("will not write PNG to a terminal; redirect standard output or use -o");
  }
  checkDistinctOutputs(options, "");
  const FilterModule &module = loadModule(options.modulePath);
  const InputFiles inputs(options.inputs);
  // Before any file is made, every output that is an input. A PNM output's
  // extension is its picture's: a name that would be an input is looked at
  // for its planes (a stream, which cannot be, is refused either way).
  for (const std::string &input : options.inputs) {
    for (const int32_t planes : {1, 4}) {
      if (planes == 4 && std::strcmp(extensionFor(format, 4), extensionFor(format, 1)) == 0) continue;
      const std::string target = outputPathFor(options, input, extensionFor(format, planes));
      if (!inputs.isInput(target)) continue;
      struct stat status {};
      if (format == OutputFormat::Pnm && ::stat(input.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        const ProbeOutcome outcome = probeInput(module.info, input);
        if (outcome.result != RESULT_OK || outcome.pictureBits != planes) continue;
      }
      inputs.refuseAsOutput(inputName(input), target);
    }
  }
  if (!options.outDir.empty()) makeDirectories(options.outDir);
  const unsigned threads = format == OutputFormat::Png ? compressionThreads(options) : 0;
  return runBatch(options.inputs, {options.jobs, options.quiet},
                  [&](size_t i) { decodeOne(module, options, inputs, options.inputs[i], format, threads); });
}

}  // namespace gemimg
