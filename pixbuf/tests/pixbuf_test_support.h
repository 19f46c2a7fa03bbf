// SPDX-License-Identifier: MIT
// What the gdk-pixbuf loader tests share: the environment that makes
// gdk-pixbuf find the built loader (a loaders cache of its own, the module,
// the MIME type), reference pixels from gemimg decode, and running tools.
#ifndef PIXBUF_TESTS_PIXBUF_TEST_SUPPORT_H
#define PIXBUF_TESTS_PIXBUF_TEST_SUPPORT_H

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

// What runs gdk-pixbuf's own programs: a sanitizer build preloads its runtime.
#ifndef PIXBUF_TEST_TOOL_PREFIX
#define PIXBUF_TEST_TOOL_PREFIX ""
#endif

namespace pixbuftest {

// Points gdk-pixbuf at the built loader alone, before its first use.
inline void useBuiltLoader() {
  g_setenv("GDK_PIXBUF_MODULE_FILE", PIXBUF_TEST_LOADERS_CACHE, TRUE);
  g_setenv("GEMIMG_MODULE", PIXBUF_TEST_MODULE, TRUE);
  const char *dataDirs = g_getenv("XDG_DATA_DIRS");
  const std::string system = dataDirs != nullptr && *dataDirs != '\0' ? dataDirs : "/usr/local/share:/usr/share";
  g_setenv("XDG_DATA_DIRS", (std::string(PIXBUF_TEST_MIME_DATA) + ":" + system).c_str(), TRUE);
}

struct PixbufUnref {
  void operator()(GdkPixbuf *pixbuf) const { g_object_unref(pixbuf); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufUnref>;

struct ErrorFree {
  void operator()(GError *error) const { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

// RGB pixels, row after row without padding.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  bool operator==(const Picture &) const = default;
};

inline Picture pictureOf(const GdkPixbuf *pixbuf) {
  Picture picture;
  picture.width = gdk_pixbuf_get_width(pixbuf);
  picture.height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guint8 *pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < picture.height; ++y) {
    const guint8 *pixel = pixels + static_cast<size_t>(y) * gdk_pixbuf_get_rowstride(pixbuf);
    for (int x = 0; x < picture.width; ++x, pixel += channels) picture.rgb.insert(picture.rgb.end(), pixel, pixel + 3);
  }
  return picture;
}

inline std::vector<uint8_t> readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Writes bytes to the loader in pieces of piece bytes; false, with error
// set, at the first write that fails.
inline bool writeInPieces(GdkPixbufLoader *loader, const std::vector<uint8_t> &bytes, size_t piece, GError **error) {
  for (size_t at = 0; at < bytes.size(); at += piece) {
    if (!gdk_pixbuf_loader_write(loader, bytes.data() + at, std::min(piece, bytes.size() - at), error)) return false;
  }
  return true;
}

// Feeds a GdkPixbufLoader that picks the format by itself, as viewers do,
// in pieces of piece bytes; null, with error set, when it fails.
inline Pixbuf loadInPieces(const std::vector<uint8_t> &bytes, size_t piece, GError **error) {
  GdkPixbufLoader *loader = gdk_pixbuf_loader_new();
  const bool written = writeInPieces(loader, bytes, piece, error);
  // close is due also after a failed write; its error then adds nothing.
  const bool closed = gdk_pixbuf_loader_close(loader, written ? error : nullptr);
  Pixbuf pixbuf;
  if (written && closed) {
    pixbuf.reset(gdk_pixbuf_loader_get_pixbuf(loader));
    if (pixbuf) g_object_ref(pixbuf.get());
  }
  g_object_unref(loader);
  return pixbuf;
}

inline int run(const std::string &command) { return std::system(command.c_str()); }

inline std::string scratch(const std::string &name) { return std::string(PIXBUF_TEST_SCRATCH) + "/" + name; }

// A binary PPM (maxval 255) as a Picture; empty when it is not one.
inline Picture readPpm(const std::string &path) {
  const std::vector<uint8_t> bytes = readFile(path);
  Picture picture;
  int maxval = 0;
  int consumed = 0;
  const std::string head(bytes.begin(), bytes.begin() + static_cast<long>(std::min<size_t>(bytes.size(), 64)));
  if (std::sscanf(head.c_str(), "P6 %d %d %d%n", &picture.width, &picture.height, &maxval, &consumed) != 3 ||
      maxval != 255) {
    return {};
  }
  const size_t start = static_cast<size_t>(consumed) + 1;
  const size_t size = static_cast<size_t>(picture.width) * picture.height * 3;
  if (bytes.size() < start + size) return {};
  picture.rgb.assign(bytes.begin() + static_cast<long>(start), bytes.begin() + static_cast<long>(start + size));
  return picture;
}

// What gemimg decode makes of an IMG file, as RGB.
inline Picture gemimgDecode(const std::string &img, const std::string &name) {
  const std::string ppm = scratch(name + ".reference.ppm");
  if (run(std::string(PIXBUF_TEST_GEMIMG) + " decode '" + img + "' -o '" + ppm + "' --format ppm") != 0) return {};
  return readPpm(ppm);
}

inline bool haveNetpbm() { return run("command -v pbmtogem >/dev/null && command -v gemtopnm >/dev/null") == 0; }

}  // namespace pixbuftest

#endif
