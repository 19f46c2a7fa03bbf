// SPDX-License-Identifier: MIT
// Writes the benchmark pictures to a directory for the side-by-side
// comparison with other tools: NAME.img (one plane through fltSave, four
// planes through the benchmarks' own encoder) and NAME.pbm or NAME.ppm.
//
//   bench_pictures DIR [NAME...]     no names: every picture
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/memory_host.h"
#include "bench/memory_kernel.h"
#include "bench/pictures.h"
#include "imgfilter/records.h"

namespace {

bool writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [NAME...]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<std::string> names(argv + 2, argv + argc);
  if (names.empty()) {
    names = benchpics::suiteNames();
    names.insert(names.end(), benchpics::narrowNames().begin(), benchpics::narrowNames().end());
  }
  for (const std::string &name : names) {
    const benchpics::Picture &picture = benchpics::picture(name);
    std::vector<uint8_t> img;
    if (picture.planes == 4) {
      img = benchpics::encodeFourPlanes(picture);
    } else {
      const int32_t result = benchhost::save(name, picture.pixels.data(), picture.width, picture.height);
      if (result != RESULT_OK) {
        std::fprintf(stderr, "%s: fltSave failed with %d\n", name.c_str(), result);
        return 1;
      }
      img = memkernel::fileBytes(name);
    }
    const std::string netpbm = dir + "/" + name + (picture.planes == 1 ? ".pbm" : ".ppm");
    if (!writeFile(dir + "/" + name + ".img", img) || !writeFile(netpbm, benchpics::toNetpbm(picture))) {
      std::fprintf(stderr, "%s: cannot write into %s\n", name.c_str(), dir.c_str());
      return 1;
    }
    std::printf("%s %dx%d %d plane%s\n", name.c_str(), picture.width, picture.height, picture.planes,
                picture.planes == 1 ? "" : "s");
  }
  return 0;
}
