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

namespace gemimg {
namespace {

std::string jsonString(const std::string &text) {
  std::string quoted = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\t': quoted += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          quoted += escaped;
        } else {
          quoted += c;
        }
    }
  }
  return quoted + "\"";
}

}  // namespace

int runInfo(const Options &options) {
  const FilterModule &module = loadModule(options.modulePath);
  int status = 0;
  for (const std::string &argument : options.inputs) {
    std::string name = argument == "-" ? "standard input" : argument;
    try {
      const InputFile input(argument);
      const ProbeOutcome outcome = probeFile(module.info, input.path().c_str());
      if (outcome.result != RESULT_OK) throw Failure(name + ": " + probeRefusal(outcome, input.path()));
      const ImageFileInfo &info = outcome.info;
      const std::string compression(info.compressionName,
                                    strnlen(info.compressionName, sizeof info.compressionName));
      if (options.json) {
        std::printf("{\"file\": %s, \"width\": %d, \"height\": %d, \"planes\": %d, "
                    "\"compression\": %s, \"imageSize\": %d}\n",
                    jsonString(name).c_str(), info.width, info.height, info.bitsPerPixel,
                    jsonString(compression).c_str(), info.imageSize);
      } else {
        std::printf("%s: %d x %d, %s, %s, %d bytes uncompressed\n", name.c_str(), info.width,
                    info.height, planesText(info.bitsPerPixel).c_str(), compression.c_str(),
                    info.imageSize);
      }
    } catch (const Failure &failure) {
      status = 1;
      std::fflush(stdout);
      reportFailure(failure.what());
      if (options.json) {
        const std::string message = failure.what();
        const std::string reason = message.substr(std::min(message.size(), name.size() + 2));
        std::printf("{\"file\": %s, \"error\": %s}\n", jsonString(name).c_str(),
                    jsonString(reason).c_str());
      }
    }
  }
  if (std::fflush(stdout) != 0) {
    reportFailure("cannot write standard output: " + systemErrorText(errno));
    return 1;
  }
  return status;
}

}  // namespace gemimg
