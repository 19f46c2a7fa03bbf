// SPDX-License-Identifier: MIT
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/batch.h"
#include "host/commands.h"
#include "host/failure.h"
#include "host/input_file.h"
#include "host/module.h"
#include "host/probe.h"
#include "host/standard_output.h"
#include "host/utf8_text.h"
#include "imgfilter/pixel_size.h"

namespace gemimg {
namespace {

// text as a JSON string. File names are bytes and JSON text is Unicode:
// well-formed UTF-8 is kept, and each stretch that is not (a byte, or the
// longest start of a sequence that breaks off) becomes one U+FFFD, the
// replacement character, as Unicode recommends. Control characters are
// escaped.
std::string jsonString(const std::string &text) {
  std::string quoted = "\"";
  for (size_t at = 0; at < text.size();) {
    const Utf8Sequence sequence = utf8Sequence(text, at);
    const char c = text[at];
    if (!sequence.wellFormed) {
      quoted += "\xEF\xBF\xBD";  // U+FFFD
    } else if (sequence.length > 1) {
      quoted.append(text, at, sequence.length);
    } else if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\t') {
      quoted += "\\t";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      quoted += escaped;
    } else {
      quoted += c;
    }
    at += sequence.length;
  }
  return quoted + "\"";
}

// "pixel 85 x 85 microns (299 x 299 dpi)", or "pixel size not given" when
// the header has a side of 0.
std::string pixelSizeText(PixelSize size) {
  if (size.width == 0 || size.height == 0) return "pixel size not given";
  return "pixel " + std::to_string(size.width) + " x " + std::to_string(size.height) + " microns (" +
         std::to_string(imgfilterDotsPerInch(size.width)) + " x " + std::to_string(imgfilterDotsPerInch(size.height)) +
         " dpi)";
}

// ", XIMG palette of 16 colours" for a file with a palette of its own.
std::string paletteText(const ProbeOutcome &outcome) {
  if (!outcome.ximg) return "";
  return ", XIMG palette of " + std::to_string(outcome.ximg->colourCount) + " colours";
}

}  // namespace

int runInfo(const Options &options) {
  const FilterModule &module = loadModule(options.modulePath);
  int status = 0;
  for (const std::string &argument : options.inputs) {
    std::string name = argument == "-" ? "standard input" : argument;
    try {
      const InputFile input(argument);
      const ProbeOutcome outcome = probeInput(module.info, input.path());
      if (outcome.result != RESULT_OK) throw Failure(name, probeRefusal(outcome));
      const ImageFileInfo &info = outcome.info;
      const std::string compression(info.compressionName, strnlen(info.compressionName, sizeof info.compressionName));
      if (options.json) {
        std::printf(
            "{\"file\": %s, \"width\": %d, \"height\": %d, \"planes\": %d, "
            "\"compression\": %s, \"imageSize\": %d, \"pixelWidthMicrons\": %u, "
            "\"pixelHeightMicrons\": %u%s}\n",
            jsonString(name).c_str(), info.width, info.height, info.bitsPerPixel, jsonString(compression).c_str(),
            info.imageSize, unsigned{outcome.pixelSize.width}, unsigned{outcome.pixelSize.height},
            outcome.ximg ? (", \"ximgColours\": " + std::to_string(outcome.ximg->colourCount)).c_str() : "");
      } else {
        std::printf("%s: %d x %d, %s, %s, %d bytes uncompressed, %s%s\n", shownText(name).c_str(), info.width,
                    info.height, planesText(info.bitsPerPixel).c_str(), shownText(compression).c_str(), info.imageSize,
                    pixelSizeText(outcome.pixelSize).c_str(), paletteText(outcome).c_str());
      }
    } catch (const Failure &failure) {
      status = 1;
      // The lines so far first, so that the message comes after them. A
      // reader that has gone away ends the program there, with nothing
      // more written.
      std::fflush(stdout);
      if (std::ferror(stdout) && standardOutputClosed()) throw StandardOutputClosed();
      reportFailure(failure);
      if (options.json) {
        // A failure about another subject than the file keeps its subject.
        const std::string error = failure.subject() == name ? failure.reason() : failure.what();
        std::printf("{\"file\": %s, \"error\": %s}\n", jsonString(name).c_str(), jsonString(error).c_str());
      }
    }
    // A reader that has gone away ends the program (quietly); there is no
    // point in describing the other files to nobody.
    if (std::ferror(stdout)) flushStandardOutput();
  }
  flushStandardOutput();
  return status;
}

}  // namespace gemimg
