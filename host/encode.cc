// SPDX-License-Identifier: MIT
// encode: PNG or PNM (PAM included) to one-plane GEM IMG. fetchRow pulls
// one row at a time from the reader, which reads its input forward only, as
// the bytes come: the picture is never held whole (interlaced PNG aside),
// and a pipe is never copied aside.
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "host/atomic_file.h"
#include "host/batch.h"
#include "host/callbacks.h"
#include "host/commands.h"
#include "host/convert.h"
#include "host/failure.h"
#include "host/input_file.h"
#include "host/kernel_stream.h"
#include "host/memory_budget.h"
#include "host/module.h"
#include "host/png_io.h"
#include "host/pnm_io.h"
#include "host/result_words.h"
#include "host/standard_output.h"
#include "imgfilter/pixel_size.h"
#include "imgfilter/probe.h"
#include "imgfilter/reference_kernel.h"

namespace gemimg {
namespace {

// The kernel's name for standard output while the module writes it.
constexpr const char *kStandardOutputName = "/dev/stdout";

// The formats that encode reads, for its messages.
constexpr const char *kFormatsRead = "PNG, PBM, PGM, PPM or PAM";

// Chooses the reader by the input's first bytes. They are read once, as a
// pipe gives them: a Netpbm magic number is two bytes, PNG's signature
// eight, and each reader goes on from the bytes that chose it.
std::unique_ptr<RasterReader> openReader(const InputFile &input, MemoryBudget &budget) {
  std::FILE *file = input.file();
  const std::string &name = input.displayName();
  unsigned char head[8] = {};
  size_t count = std::fread(head, 1, 2, file);
  if (hasPnmSignature(head, count)) return openPnmReader(file, static_cast<char>(head[1]), name);
  if (count == 2) count += std::fread(head + 2, 1, sizeof head - 2, file);
  if (std::ferror(file)) throw Failure(name, "cannot read: " + systemErrorText(errno));
  if (hasPngSignature(head, count)) return openPngReader(file, name, budget);
  if (imgfilterHeaderKind(head, count) != IMGFILTER_HEADER_NOT_IMG) {
    throw Failure(name, std::string("is already a GEM IMG file; encode reads ") + kFormatsRead);
  }
  throw Failure(name, std::string("not a ") + kFormatsRead + " file");
}

class EncodeSession : public SaveSession {
 public:
  EncodeSession(RasterReader &reader, Reduction reduction, bool invert)
      : reader_(reader), converter_(reader.width(), reduction), invert_(invert) {}

  void prepare(const BitmapRecord &, uint8_t **rowBuffer, ColorRecord **colorRecord) override {
    // Never empty, so that a picture of width 0 still has a row buffer.
    row_.assign(std::max<size_t>((reader_.width() + 7) / 8, 1), 0);
    if (!reader_.bilevel()) luminance_.assign(reader_.width(), 0);
    colour_ = ColorRecord{};
    colour_.bytes[COLOR_RECORD_INVERT_OFFSET] = invert_ ? 1 : 0;
    *rowBuffer = row_.data();
    *colorRecord = &colour_;
  }

  void fetch(int32_t index, uint8_t *rowBuffer) override {
    if (index != static_cast<int32_t>(nextRow_)) {
      throw Failure("the filter module asked for row " + std::to_string(index) + " where row " +
                    std::to_string(nextRow_) + " was due");
    }
    if (reader_.bilevel()) {
      reader_.readRow(rowBuffer);
    } else {
      reader_.readRow(luminance_.data());
      converter_.convert(luminance_.data(), rowBuffer);
    }
    ++nextRow_;
    reportRows(nextRow_, reader_.height());
  }

  void finish() noexcept override {}

 private:
  RasterReader &reader_;
  BilevelConverter converter_;
  bool invert_;
  uint32_t nextRow_ = 0;
  std::vector<uint8_t> row_;
  std::vector<uint8_t> luminance_;
  ColorRecord colour_{};
};

// The reason a write of the module failed. The kernel's last error may be
// older than this save (a short write sets none), so a full disk is asked
// for directly.
std::string writeFailure(const std::string &fileName, bool onFileSystem) {
  struct statvfs space {};
  if (onFileSystem && ::statvfs(fileName.c_str(), &space) == 0 && space.f_bavail == 0) {
    return systemErrorText(ENOSPC);
  }
  const int error = krnLastError();
  return error != 0 ? systemErrorText(error) : "the write was cut short";
}

// Writes the picture of reader through the module's fltSave to fileName:
// an output's temporary file, or the name of a registered stream.
// shownName is the output's name for messages.
void saveThroughModule(const FilterModule &module, const InputFile &input, RasterReader &reader, const Options &options,
                       const std::string &fileName, int streamDescriptor, const std::string &shownName) {
  const bool toStream = streamDescriptor >= 0;
  EncodeSession session(reader, options.reduction, options.invert);
  BitmapRecord bitmap{};
  bitmap.width = static_cast<int32_t>(reader.width());
  bitmap.height = static_cast<int32_t>(reader.height());
  bitmap.bitsPerPixel = reader.bilevel() ? 1 : 8;
  bitmap.flags = BITMAP_FLAG_SET_UP;
  bitmap.rowOrder = ROW_ORDER_TOP_DOWN;
  // The module writes the pixel size it always writes; the kernel puts
  // this one in its place as the first block goes out, so a pipe gets it
  // too, and every other byte is the module's.
  const PixelSize pixelSize = options.pixelSize.width != 0 ? options.pixelSize : reader.pixelSize();
  std::string moduleFileName = fileName;
  KernelSplice sized;
  if (pixelSize.width != 0 && pixelSize.height != 0) {
    uint8_t words[IMGFILTER_PIXEL_SIZE_BYTES];
    imgfilterPixelSizeBytes(pixelSize.width, pixelSize.height, words);
    moduleFileName = fileName + " (with its pixel size)";
    if (!sized.registerAs(moduleFileName, fileName, IMGFILTER_PIXEL_SIZE_OFFSET, IMGFILTER_PIXEL_SIZE_BYTES, words,
                          IMGFILTER_PIXEL_SIZE_BYTES)) {
      throw Failure("cannot write " + shownName + ": " + systemErrorText(krnLastError()));
    }
  }
  SaveRequest request{};
  request.fileName = moduleFileName.c_str();
  request.bitmap = &bitmap;
  request.bitsPerPixel = 1;
  request.convertParamA = reinterpret_cast<intptr_t>(static_cast<SaveSession *>(&session));
  request.prepareConvert = prepareConvert;
  request.finishConvert = finishConvert;
  request.fetchRow = fetchRow;
  const int32_t result = module.save(&request);
  if (result == kHostStopped && session.failure) std::rethrow_exception(session.failure);
  switch (result) {
    case RESULT_OK: return;
    case RESULT_CREATE_FAILED:
      throw Failure(resultWords(result) + " " + shownName + ": " + systemErrorText(krnLastError()));
    case RESULT_WRITE_FAILED:
      if (toStream && standardOutputClosed(streamDescriptor)) throw StandardOutputClosed();
      throw Failure(resultWords(result) + " " + shownName + ": " + writeFailure(fileName, !toStream));
    case RESULT_BAD_FORMAT: throw tooLarge(input.displayName(), reader.width(), reader.height());
    default: throw Failure(input.displayName(), resultWords(result));
  }
}

// "colour reduced to one plane at threshold 128": how a picture that was
// not bilevel became one.
std::string reductionNote(const RasterReader &reader, Reduction reduction) {
  return std::string(reader.colour() ? "colour" : "grey") + " reduced to one plane " +
         (reduction.dither ? "by Floyd-Steinberg dithering" : "at threshold " + std::to_string(reduction.threshold));
}

void encodeOne(const FilterModule &module, const Options &options, const InputFiles &inputs, MemoryBudget &budget,
               const std::string &argument) {
  const std::string target = outputPathFor(options, argument, ".img");
  inputs.refuseAsOutput(inputName(argument), target);
  const InputFile input(argument, InputFile::Use::AsStream);
  const std::unique_ptr<RasterReader> reader = openReader(input, budget);
  if (const int descriptor = outputDescriptor(target); descriptor >= 0) {
    // The module writes standard output (or the descriptor named) itself,
    // as the rows come.
    const bool standard = descriptor == STDOUT_FILENO;
    const std::string name = standard ? kStandardOutputName : "/dev/fd/" + std::to_string(descriptor);
    const std::string shownName = standard ? "standard output" : target;
    KernelStream stream;
    if (!stream.registerAs(name, descriptor)) {
      throw Failure("cannot write " + shownName + ": " + systemErrorText(krnLastError()));
    }
    saveThroughModule(module, input, *reader, options, name, descriptor, shownName);
    if (const int error = stream.unregister(); error != 0) {
      throw Failure("cannot write " + shownName + ": " + systemErrorText(error));
    }
  } else {
    AtomicFile output(target, existingOutputs(options), options.sync);
    saveThroughModule(module, input, *reader, options, output.moduleFileName(), -1, target);
    output.commit();
  }
  if (!reader->bilevel() && !options.quiet) {
    reportNote(input.displayName() + ": " + reductionNote(*reader, options.reduction));
  }
}

}  // namespace

int runEncode(const Options &options) {
  checkDistinctOutputs(options, ".img");
  for (const std::string &input : options.inputs) {
    const int descriptor = outputDescriptor(outputPathFor(options, input, ".img"));
    if (descriptor >= 0 && ::isatty(descriptor) == 1) {
      throw UsageError("will not write a GEM IMG file to a terminal; redirect standard output or use -o");
    }
  }
  const FilterModule &module = loadModule(options.modulePath);
  const InputFiles inputs(options.inputs);
  for (const std::string &input : options.inputs) {
    inputs.refuseAsOutput(inputName(input), outputPathFor(options, input, ".img"));
  }
  if (!options.outDir.empty()) makeDirectories(options.outDir);
  MemoryBudget budget(options.maxMemory);
  return runBatch(options.inputs, {options.jobs, options.quiet},
                  [&](size_t i) { encodeOne(module, options, inputs, budget, options.inputs[i]); });
}

}  // namespace gemimg
