// SPDX-License-Identifier: MIT
// Moves one-plane pictures between raw PBM and GEM IMG through the built
// module and the reference kernel, as a host on the build's platform would:
//   netpbm_exchange save IN.pbm OUT.img   (fltSave)
//   netpbm_exchange load IN.img OUT.pbm   (fltLoad)
// check_netpbm_exchange.cmake runs it (under Wine for the Windows build) and
// compares what it writes and reads with Netpbm's gemtopnm and pbmtogem on
// the build machine, so that every platform's build is held to an
// independent decoder and encoder.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imgfilter/probe.h"
#include "imgfilter/records.h"
#include "imgfilter/reference_kernel.h"
#include "tests/module_loader.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Picture {
  int32_t width = -1, height = -1;
  Bytes rows;  // (width + 7) / 8 bytes a row, a set bit black
  size_t rowBytes() const { return (static_cast<size_t>(width) + 7) / 8; }
};

// A raw PBM as Netpbm writes it: "P4", width, height, one whitespace, rows.
bool readPbm(const char *path, Picture &picture) {
  std::ifstream in(path, std::ios::binary);
  const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.size() < 2 || data[0] != 'P' || data[1] != '4') return false;
  size_t at = 2;
  auto number = [&] {
    while (at < data.size() && std::isspace(data[at])) ++at;
    int32_t value = 0;
    while (at < data.size() && std::isdigit(data[at])) value = value * 10 + (data[at++] - '0');
    return value;
  };
  picture.width = number();
  picture.height = number();
  ++at;
  picture.rows.assign(data.begin() + static_cast<std::ptrdiff_t>(at), data.end());
  return picture.rows.size() == picture.rowBytes() * static_cast<size_t>(picture.height);
}

bool writePbm(const char *path, const Picture &picture) {
  std::ofstream out(path, std::ios::binary);
  out << "P4\n" << picture.width << ' ' << picture.height << '\n';
  out.write(reinterpret_cast<const char *>(picture.rows.data()), static_cast<std::streamsize>(picture.rows.size()));
  return static_cast<bool>(out);
}

decltype(&fltInfo) probe = nullptr;
Picture *current = nullptr;
uint8_t colorRecord[16] = {};  // byte 10 zero: rows go out as fetched
Bytes rowBuffer;

int32_t describe(const char *fileName, ImageFileInfo *info, intptr_t, intptr_t) {
  return imgfilterProbeFile(probe, fileName, info, nullptr, 0, nullptr);
}

int32_t takeRow(intptr_t, BitmapRecord *, uint8_t *row, int32_t, int32_t index, int32_t, intptr_t) {
  const size_t rowBytes = current->rowBytes();
  std::copy(row, row + rowBytes, current->rows.begin() + static_cast<std::ptrdiff_t>(rowBytes * index));
  return RESULT_OK;
}

int32_t prepare(BitmapRecord *, ConvertContext *, int32_t, int32_t *, uint8_t **buffer, int32_t, intptr_t, intptr_t,
                ColorRecord **color) {
  rowBuffer.assign(current->rowBytes(), 0);
  *buffer = rowBuffer.data();
  *color = reinterpret_cast<ColorRecord *>(colorRecord);
  return RESULT_OK;
}

int32_t fetch(BitmapRecord *, ConvertContext, uint8_t *buffer, int32_t index, int32_t, int32_t, intptr_t, intptr_t,
              ColorRecord *) {
  const size_t rowBytes = current->rowBytes();
  std::copy_n(current->rows.begin() + static_cast<std::ptrdiff_t>(rowBytes * index), rowBytes, buffer);
  return RESULT_OK;
}

int32_t finish(BitmapRecord *, ConvertContext *, int32_t *, uint8_t **, ColorRecord **) { return RESULT_OK; }

int fail(const std::string &what) {
  std::fprintf(stderr, "netpbm_exchange: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) return fail("usage: netpbm_exchange save IN.pbm OUT.img | load IN.img OUT.pbm");
  const std::string mode = argv[1];
  modules::Module module = modules::openModule();
  if (!module) return fail(modules::loadError());
  probe = modules::symbol<decltype(&fltInfo)>(module, "fltInfo");
  auto load = modules::symbol<decltype(&fltLoad)>(module, "fltLoad");
  auto save = modules::symbol<decltype(&fltSave)>(module, "fltSave");
  if (probe == nullptr || load == nullptr || save == nullptr) return fail("the module lacks an entry point");

  Picture picture;
  current = &picture;
  if (mode == "save") {
    if (!readPbm(argv[2], picture)) return fail(std::string("not a raw PBM: ") + argv[2]);
    BitmapRecord bitmap{};
    bitmap.width = picture.width;
    bitmap.height = picture.height;
    bitmap.bitsPerPixel = 1;
    SaveRequest request{argv[3], &bitmap, 1, 0, 0, 0, prepare, finish, fetch};
    const int32_t result = save(&request);
    return result == RESULT_OK ? 0 : fail("fltSave gave " + std::to_string(result));
  }
  if (mode == "load") {
    ImageFileInfo info{};
    if (describe(argv[2], &info, 0, 0) != RESULT_OK || info.bitsPerPixel != 1) {
      return fail(std::string("not a one-plane IMG file: ") + argv[2]);
    }
    picture.width = info.width;
    picture.height = info.height;
    picture.rows.assign(picture.rowBytes() * static_cast<size_t>(picture.height), 0);
    BitmapRecord bitmap{};
    bitmap.bitsPerPixel = 1;
    LoadRequest request{argv[2], &bitmap, takeRow, 0, describe, 4096, 0};
    const int32_t result = load(&request);
    krnReleasePalette(bitmap.palette);
    if (result != RESULT_OK) return fail("fltLoad gave " + std::to_string(result));
    return writePbm(argv[3], picture) ? 0 : fail(std::string("cannot write ") + argv[3]);
  }
  return fail("unknown mode " + mode);
}
