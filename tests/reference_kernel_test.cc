// SPDX-License-Identifier: MIT
// The reference kernel over real files in a scratch folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>
#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <chrono>
#include <thread>
#endif

#include "imgfilter/reference_kernel.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kCreateFlags = KRN_OPEN_UNTRANSLATED | KRN_OPEN_TRUNCATE | KRN_OPEN_CREATE | KRN_OPEN_READ_WRITE;

// The permission bits of a file, and those the kernel gives a file that it
// creates writable or read-only: 0666 or 0444 less the umask on POSIX; on
// Windows, which knows only writable or read-only, the two bits it reports.
#if defined(_WIN32)
int permissionBits(const std::string &name) {
  struct stat info {};
  return stat(name.c_str(), &info) == 0 ? info.st_mode & (_S_IREAD | _S_IWRITE) : -1;
}
int createdBits(bool writable) { return writable ? _S_IREAD | _S_IWRITE : _S_IREAD; }
#else
int permissionBits(const std::string &name) {
  struct stat info {};
  return stat(name.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 0777) : -1;
}
int createdBits(bool writable) {
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<int>((writable ? 0666 : 0444) & ~mask);
}
#endif

class ReferenceKernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    dir = fs::temp_directory_path() / ("imgkernel-" + std::to_string(random()));
    ASSERT_TRUE(fs::create_directory(dir)) << dir;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const char *name) const { return (dir / name).string(); }

  fs::path dir;
};

TEST_F(ReferenceKernelTest, CreatesWritesAndReadsBack) {
  const std::string name = path("out.img");
  const int32_t out = krnOpen(name.c_str(), kCreateFlags, KRN_PERMISSION_WRITE);
  ASSERT_GE(out, 0);
  EXPECT_EQ(krnWrite(out, "GEM IMG", 7), 7);
  EXPECT_EQ(krnClose(out), 0);

  EXPECT_EQ(permissionBits(name), createdBits(true));

  const int32_t in = krnOpen(name.c_str(), KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ);
  ASSERT_GE(in, 0);
  char buffer[16] = {};
  EXPECT_EQ(krnRead(in, buffer, 16), 7);  // short only at the end
  EXPECT_EQ(std::string(buffer), "GEM IMG");
  EXPECT_EQ(krnSeek(in, 0, KRN_SEEK_SET), 0);
  EXPECT_EQ(krnRead(in, buffer, 3), 3);
  // Opened read-only: writing fails with a negative result.
  EXPECT_LT(krnWrite(in, "x", 1), 0);
  EXPECT_EQ(krnClose(in), 0);
}

#if !defined(_WIN32)
TEST_F(ReferenceKernelTest, FullDeviceReportsItsError) {
  const int32_t full = krnOpen("/dev/full", KRN_OPEN_UNTRANSLATED | KRN_OPEN_READ_WRITE, KRN_PERMISSION_WRITE);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  char block[4096] = {};
  EXPECT_LT(krnWrite(full, block, sizeof block), 0);
  EXPECT_EQ(krnLastError(), ENOSPC);
  krnClose(full);
}
#endif

#if !defined(_WIN32)
// The loader takes a short read for the end of the file, so a read must not
// come back short while a slow writer (a pipe, a network file) has more.
TEST_F(ReferenceKernelTest, ReadsTheFullCountFromAPipeWhoseWriterPauses) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::thread writer([out = ends[1]] {
    std::vector<uint8_t> chunk(700);
    for (int i = 0; i < 5; ++i) {
      for (size_t k = 0; k < chunk.size(); ++k) chunk[k] = static_cast<uint8_t>(static_cast<size_t>(i) * 31 + k);
      EXPECT_EQ(write(out, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    close(out);
  });
  // 3500 bytes in all, read 1000 at a time: three full counts, then the rest.
  std::vector<uint8_t> all;
  std::vector<int32_t> counts;
  uint8_t buffer[1000];
  for (int32_t got; (got = krnRead(ends[0], buffer, sizeof buffer)) > 0;) {
    counts.push_back(got);
    all.insert(all.end(), buffer, buffer + got);
  }
  writer.join();
  close(ends[0]);
  EXPECT_EQ(counts, (std::vector<int32_t>{1000, 1000, 1000, 500}));
  ASSERT_EQ(all.size(), 3500u);
  for (size_t i = 0; i < all.size(); ++i) {
    ASSERT_EQ(all[i], static_cast<uint8_t>(i / 700 * 31 + i % 700)) << i;
  }
}

// A write that the system takes only in part reports the bytes written, and
// leaves the reason in krnLastError for the host to name.
TEST_F(ReferenceKernelTest, AShortWriteReportsItsCountAndItsError) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(fcntl(ends[1], F_SETFL, O_NONBLOCK), 0);
  const int capacity = fcntl(ends[1], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  const std::vector<uint8_t> bytes(static_cast<size_t>(capacity) * 2, 0x5A);
  EXPECT_EQ(krnWrite(ends[1], bytes.data(), static_cast<int32_t>(bytes.size())), capacity);
  EXPECT_EQ(krnLastError(), EAGAIN);
  // Nothing taken at all is a negative result with the error.
  EXPECT_LT(krnWrite(ends[1], bytes.data(), 16), 0);
  EXPECT_EQ(krnLastError(), EAGAIN);
  close(ends[0]);
  close(ends[1]);
}
#endif

TEST_F(ReferenceKernelTest, TruncatesOnCreate) {
  const std::string name = path("t.img");
  int32_t handle = krnOpen(name.c_str(), kCreateFlags, KRN_PERMISSION_WRITE);
  ASSERT_EQ(krnWrite(handle, "0123456789", 10), 10);
  krnClose(handle);
  handle = krnOpen(name.c_str(), kCreateFlags, KRN_PERMISSION_WRITE);
  ASSERT_EQ(krnWrite(handle, "ab", 2), 2);
  krnClose(handle);
  EXPECT_EQ(fs::file_size(name), 2u);
}

TEST_F(ReferenceKernelTest, CreatesReadOnlyWithoutWritePermission) {
  const std::string name = path("r.img");
  const int32_t handle = krnOpen(name.c_str(), kCreateFlags, KRN_PERMISSION_READ);
  ASSERT_GE(handle, 0);
  // The creating handle still writes; the file is read-only once closed.
  EXPECT_EQ(krnWrite(handle, "ab", 2), 2);
  EXPECT_EQ(krnClose(handle), 0);
  EXPECT_EQ(permissionBits(name), createdBits(false));
  EXPECT_EQ(fs::file_size(name), 2u);
  fs::permissions(name, fs::perms::owner_write, fs::perm_options::add);
}

#if !defined(_WIN32)
// A created file has the mode that the umask leaves of 0666, or of 0444
// when it is made read-only, whatever the umask is.
TEST_F(ReferenceKernelTest, CreatedFilesHonourTheUmask) {
  const struct {
    mode_t umask;
    int32_t permission;
    int mode;
  } cases[] = {
      {002, KRN_PERMISSION_WRITE, 0664}, {022, KRN_PERMISSION_WRITE, 0644}, {077, KRN_PERMISSION_WRITE, 0600},
      {000, KRN_PERMISSION_WRITE, 0666}, {002, KRN_PERMISSION_READ, 0444},  {027, KRN_PERMISSION_READ, 0440},
  };
  const mode_t saved = umask(0);
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << c.umask << ", mode 0" << c.mode);
    umask(c.umask);
    const std::string name = path("made.img");
    const int32_t handle = krnOpen(name.c_str(), kCreateFlags, c.permission);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(krnClose(handle), 0);
    EXPECT_EQ(permissionBits(name), c.mode);
    fs::remove(name);
  }
  umask(saved);
}
#endif

#if defined(__linux__)
// The descriptors that the process has open, by number.
std::vector<std::string> openDescriptors() {
  std::vector<std::string> numbers;
  for (const auto &entry : fs::directory_iterator("/proc/self/fd")) numbers.push_back(entry.path().filename());
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// A file whose truncation fails (here a sealed memory file, which may not
// shrink) is not opened: the failure comes back with the system's error,
// the descriptor opened for it is closed again, and the file keeps its
// bytes.
TEST_F(ReferenceKernelTest, AFailedTruncationLeaksNoDescriptor) {
  const int sealed = memfd_create("sealed", MFD_ALLOW_SEALING | MFD_CLOEXEC);
  ASSERT_GE(sealed, 0);
  ASSERT_EQ(write(sealed, "0123456789", 10), 10);
  ASSERT_EQ(fcntl(sealed, F_ADD_SEALS, F_SEAL_SHRINK), 0);
  const std::string name = "/proc/self/fd/" + std::to_string(sealed);
  const std::vector<std::string> before = openDescriptors();
  EXPECT_LT(krnOpen(name.c_str(), kCreateFlags, KRN_PERMISSION_WRITE), 0);
  EXPECT_EQ(krnLastError(), EPERM);
  EXPECT_EQ(openDescriptors(), before);
  struct stat status {};
  ASSERT_EQ(fstat(sealed, &status), 0);
  EXPECT_EQ(status.st_size, 10);
  close(sealed);
}
#endif

TEST_F(ReferenceKernelTest, NeverTranslatesBytes) {
  // Line ends and the text-mode end-of-file byte, written and read without
  // KRN_OPEN_UNTRANSLATED, arrive unchanged.
  const char bytes[] = "a\nb\x1a\r\nc";
  const std::string name = path("bytes.img");
  int32_t handle =
      krnOpen(name.c_str(), KRN_OPEN_TRUNCATE | KRN_OPEN_CREATE | KRN_OPEN_READ_WRITE, KRN_PERMISSION_WRITE);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(krnWrite(handle, bytes, 7), 7);
  krnClose(handle);
  EXPECT_EQ(fs::file_size(name), 7u);
  handle = krnOpen(name.c_str(), KRN_OPEN_READ_ONLY, KRN_PERMISSION_READ);
  ASSERT_GE(handle, 0);
  char back[8] = {};
  EXPECT_EQ(krnRead(handle, back, 8), 7);
  EXPECT_EQ(std::memcmp(back, bytes, 7), 0);
  krnClose(handle);
}

TEST_F(ReferenceKernelTest, FailuresAreNegativeWithTheSystemError) {
  EXPECT_LT(krnOpen(path("missing.img").c_str(), KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ), 0);
  EXPECT_EQ(krnLastError(), ENOENT);
  EXPECT_LT(krnOpen(nullptr, KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ), 0);
  char buffer[4];
  EXPECT_LT(krnRead(-1, buffer, 4), 0);
  EXPECT_EQ(krnLastError(), EBADF);
  EXPECT_LT(krnRead(12345, nullptr, 4), 0);
  EXPECT_LT(krnWrite(-1, buffer, 4), 0);
  EXPECT_LT(krnSeek(-1, 0, KRN_SEEK_SET), 0);
  EXPECT_LT(krnClose(-1), 0);
  EXPECT_EQ(krnAlloc(-1), nullptr);
  EXPECT_LT(krnInitBitmap(nullptr, 1, 1, 1), 0);
  EXPECT_EQ(krnCreatePalette(nullptr, 2), nullptr);
}

// A spliced file, as a host shows the module a header of its own: written
// with a plain handle, read and written through the splice.
class SpliceTest : public ReferenceKernelTest {
 protected:
  void TearDown() override {
    krnUnregisterSplice("spliced");
    ReferenceKernelTest::TearDown();
  }
  std::string writeSource(const std::string &bytes) {
    std::string name = path("source");
    const int32_t out = krnOpen(name.c_str(), kCreateFlags, KRN_PERMISSION_WRITE);
    EXPECT_EQ(krnWrite(out, bytes.data(), static_cast<int32_t>(bytes.size())), static_cast<int32_t>(bytes.size()));
    krnClose(out);
    return name;
  }
  // Everything from the handle's position on, piece bytes a read.
  static std::string readRest(int32_t handle, int32_t piece) {
    std::string all;
    std::vector<char> buffer(static_cast<size_t>(piece));
    for (int32_t got; (got = krnRead(handle, buffer.data(), piece)) > 0;) all.append(buffer.data(), got);
    return all;
  }
};

TEST_F(SpliceTest, ReadsTheBytesInPlaceOfThoseTakenOut) {
  const std::string source = writeSource("0123456789ABCDEF");
  struct Case {
    int32_t offset, replaced;
    std::string bytes, view;
  } const cases[] = {
      {0, 4, "xy", "xy456789ABCDEF"},        // a header of its own, shorter
      {0, 2, "head", "head23456789ABCDEF"},  // longer
      {8, 4, "WXYZ", "01234567WXYZCDEF"},    // words within
      {14, 9, "!", "0123456789ABCD!"},       // past the end of the source
      {20, 0, "?", "0123456789ABCDEF"},      // beyond it: never reached
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.view);
    ASSERT_EQ(
        krnRegisterSplice("spliced", source.c_str(), c.offset, c.replaced,
                          reinterpret_cast<const uint8_t *>(c.bytes.data()), static_cast<int32_t>(c.bytes.size())),
        0);
    const int32_t handle = krnOpen("spliced", KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ);
    ASSERT_GE(handle, 0);
    for (const int32_t piece : {1, 3, 7, 100}) {
      SCOPED_TRACE(piece);
      EXPECT_EQ(krnSeek(handle, 0, KRN_SEEK_SET), 0);
      EXPECT_EQ(readRest(handle, piece), c.view);
    }
    EXPECT_EQ(krnSeek(handle, 0, KRN_SEEK_END), static_cast<int32_t>(c.view.size()));
    EXPECT_EQ(krnSeek(handle, -3, KRN_SEEK_CURRENT), static_cast<int32_t>(c.view.size()) - 3);
    EXPECT_EQ(readRest(handle, 2), c.view.substr(c.view.size() - 3));
    EXPECT_EQ(krnSeek(handle, 1, KRN_SEEK_SET), 1);
    EXPECT_EQ(readRest(handle, 5), c.view.substr(1));
    EXPECT_EQ(krnClose(handle), 0);
    ASSERT_EQ(krnUnregisterSplice("spliced"), 0);
  }
}

TEST_F(SpliceTest, WritesPutTheBytesInPlaceOfThoseWritten) {
  const std::string written = "0123456789ABCDEF";
  for (const int32_t piece : {1, 5, 8, 9, 16}) {
    SCOPED_TRACE(piece);
    const std::string target = path("target");
    ASSERT_EQ(krnRegisterSplice("spliced", target.c_str(), 8, 4, reinterpret_cast<const uint8_t *>("WXYZ"), 4), 0);
    const int32_t out = krnOpen("spliced", kCreateFlags, KRN_PERMISSION_WRITE);
    ASSERT_GE(out, 0);
    for (size_t at = 0; at < written.size(); at += static_cast<size_t>(piece)) {
      const int32_t count = std::min<int32_t>(piece, static_cast<int32_t>(written.size() - at));
      EXPECT_EQ(krnWrite(out, written.data() + at, count), count);
    }
    EXPECT_EQ(krnClose(out), 0);
    ASSERT_EQ(krnUnregisterSplice("spliced"), 0);
    const int32_t in = krnOpen(target.c_str(), KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ);
    EXPECT_EQ(readRest(in, 100), "01234567WXYZCDEF");
    krnClose(in);
  }
}

TEST_F(SpliceTest, OnlyASpliceThatKeepsEveryPositionWrites) {
  const std::string target = path("target");
  ASSERT_EQ(krnRegisterSplice("spliced", target.c_str(), 0, 4, reinterpret_cast<const uint8_t *>("xy"), 2), 0);
  EXPECT_EQ(krnOpen("spliced", kCreateFlags, KRN_PERMISSION_WRITE), -1);
  EXPECT_EQ(krnLastError(), EINVAL);
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(SpliceTest, AHandleOutlivesItsRegistration) {
  const std::string source = writeSource("0123456789");
  ASSERT_EQ(krnRegisterSplice("spliced", source.c_str(), 0, 5, reinterpret_cast<const uint8_t *>("ab"), 2), 0);
  const int32_t handle = krnOpen("spliced", KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ);
  ASSERT_GE(handle, 0);
  ASSERT_EQ(krnUnregisterSplice("spliced"), 0);
  EXPECT_EQ(readRest(handle, 4), "ab56789");
  EXPECT_EQ(krnClose(handle), 0);
  EXPECT_EQ(krnClose(handle), -1);
  // Unregistered, the name is a file name again.
  EXPECT_LT(krnOpen("spliced", KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ), 0);
  EXPECT_EQ(krnLastError(), ENOENT);
}

TEST_F(SpliceTest, RegistrationMistakes) {
  const auto *bytes = reinterpret_cast<const uint8_t *>("ab");
  ASSERT_EQ(krnRegisterSplice("spliced", "source", 0, 0, bytes, 2), 0);
  EXPECT_EQ(krnRegisterSplice("spliced", "other", 0, 0, bytes, 2), -1);
  EXPECT_EQ(krnLastError(), EEXIST);
  const std::vector<uint8_t> tooMany(64 * 1024 + 1);
  struct Case {
    const char *name, *source;
    int32_t offset, replaced;
    const uint8_t *bytes;
    int32_t count;
  } const mistakes[] = {
      {nullptr, "source", 0, 0, bytes, 2},   {"other", nullptr, 0, 0, bytes, 2},
      {"other", "other", 0, 0, bytes, 2},    {"other", "source", -1, 0, bytes, 2},
      {"other", "source", 0, -1, bytes, 2},  {"other", "source", 0, 0, bytes, -1},
      {"other", "source", 0, 0, nullptr, 2}, {"other", "source", 0, 0, tooMany.data(), 64 * 1024 + 1},
  };
  for (const Case &c : mistakes) {
    EXPECT_EQ(krnRegisterSplice(c.name, c.source, c.offset, c.replaced, c.bytes, c.count), -1);
    EXPECT_EQ(krnLastError(), EINVAL);
  }
  // A missing source fails at the open, with the source's error.
  EXPECT_EQ(krnOpen("spliced", KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ), -1);
  EXPECT_EQ(krnLastError(), ENOENT);
  EXPECT_EQ(krnUnregisterSplice("nothing"), -1);
  EXPECT_EQ(krnLastError(), ENOENT);
}

TEST(ReferenceKernelMemoryTest, AllocatesAndSetsUpBitmaps) {
  void *block = krnAlloc(0);
  EXPECT_NE(block, nullptr);
  krnFree(block);
  krnFree(nullptr);

  BitmapRecord bitmap{};
  bitmap.orderMode = 7;
  EXPECT_EQ(krnInitBitmap(&bitmap, 33, 2, 4), 1);
  EXPECT_EQ(bitmap.width, 33);
  EXPECT_EQ(bitmap.height, 2);
  EXPECT_EQ(bitmap.bitsPerPixel, 4);
  EXPECT_EQ(bitmap.flags & BITMAP_FLAG_SET_UP, BITMAP_FLAG_SET_UP);
  EXPECT_EQ(bitmap.orderMode, 7);

  // The flags the caller had set stay; the set-up bit is added to them.
  BitmapRecord flagged{};
  flagged.flags = 0x70;
  EXPECT_EQ(krnInitBitmap(&flagged, 8, 8, 1), 1);
  EXPECT_EQ(flagged.flags, 0x70 | BITMAP_FLAG_SET_UP);
}

TEST(ReferenceKernelMemoryTest, PaletteOwnsACopy) {
  uint8_t entries[8] = {255, 255, 255, 0, 0, 0, 0, 0};
  PaletteHandle palette = krnCreatePalette(entries, 2);
  ASSERT_NE(palette, nullptr);
  std::memset(entries, 0x11, sizeof entries);
  EXPECT_EQ(krnPaletteCount(palette), 2);
  const uint8_t *kept = krnPaletteEntries(palette);
  EXPECT_EQ(kept[0], 255);
  EXPECT_EQ(kept[4], 0);
  krnReleasePalette(palette);

  // The largest palette, 256 entries, is kept whole, its last entry too.
  uint8_t full[256 * 4];
  for (size_t i = 0; i < sizeof full; ++i) full[i] = static_cast<uint8_t>(i * 7 + i / 256);
  PaletteHandle largest = krnCreatePalette(full, 256);
  ASSERT_NE(largest, nullptr);
  EXPECT_EQ(krnPaletteCount(largest), 256);
  EXPECT_EQ(std::memcmp(krnPaletteEntries(largest), full, sizeof full), 0);
  krnReleasePalette(largest);
  EXPECT_EQ(krnCreatePalette(entries, 0), nullptr);
  EXPECT_EQ(krnCreatePalette(entries, 257), nullptr);
  EXPECT_EQ(krnPaletteCount(nullptr), 0);
}

#if !defined(_WIN32)
// A pipe, registered under a name as a host registers standard input.
class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(krnRegisterStream("stream", ends[0]), 0);
  }
  void TearDown() override {
    krnUnregisterStream("stream");
    if (ends[1] >= 0) ::close(ends[1]);
    ::close(ends[0]);
  }
  void closeWriteEnd() {
    ::close(ends[1]);
    ends[1] = -1;
  }
  static std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
  }

  int ends[2] = {-1, -1};
};

TEST_F(StreamTest, EveryHandleStartsAtTheFirstByte) {
  const std::vector<uint8_t> bytes = pattern(size_t{200} * 1024);
  std::thread writer([&] {
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t put = ::write(ends[1], bytes.data() + at, bytes.size() - at);
      if (put <= 0) break;
      at += static_cast<size_t>(put);
    }
    closeWriteEnd();
  });
  // A probe: the header, and closed again.
  const int32_t probe = krnOpen("stream", KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ);
  ASSERT_GE(probe, 0);
  uint8_t head[20];
  ASSERT_EQ(krnRead(probe, head, 20), 20);
  EXPECT_EQ(std::memcmp(head, bytes.data(), 20), 0);
  EXPECT_EQ(krnClose(probe), 0);
  // The load: from the start again, then to the end, in blocks.
  const int32_t load = krnOpen("stream", KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ);
  ASSERT_GE(load, 0);
  EXPECT_EQ(krnSeek(load, 0, KRN_SEEK_SET), 0);
  EXPECT_EQ(krnSeek(load, 0, KRN_SEEK_END), -1);
  EXPECT_EQ(krnLastError(), ESPIPE);
  std::vector<uint8_t> read(bytes.size() + 10);
  int32_t total = 0;
  for (int32_t got = 0; (got = krnRead(load, read.data() + total, 4096)) > 0;) total += got;
  writer.join();
  EXPECT_EQ(total, static_cast<int32_t>(bytes.size()));
  read.resize(static_cast<size_t>(total));
  EXPECT_TRUE(read == bytes);
  // The first bytes are no longer kept once a handle has gone past them.
  EXPECT_EQ(krnSeek(load, 0, KRN_SEEK_SET), -1);
  EXPECT_EQ(krnLastError(), ESPIPE);
  const int32_t late = krnOpen("stream", KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ);
  ASSERT_GE(late, 0);
  EXPECT_EQ(krnRead(late, head, 1), -1);
  EXPECT_EQ(krnLastError(), ESPIPE);
  EXPECT_EQ(krnClose(late), 0);
  EXPECT_EQ(krnClose(load), 0);
  // The descriptor is still the registrant's.
  EXPECT_EQ(::read(ends[0], head, 1), 0);
}

// A read takes what has arrived and waits only for what it still lacks,
// so that a producer that keeps its end open is decoded as it writes.
TEST_F(StreamTest, AReadWaitsOnlyForTheBytesItAsksFor) {
  const std::vector<uint8_t> bytes = pattern(30);
  ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), 30);
  const int32_t handle = krnOpen("stream", KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ);
  ASSERT_GE(handle, 0);
  uint8_t got[30];
  EXPECT_EQ(krnRead(handle, got, 30), 30);
  EXPECT_EQ(std::memcmp(got, bytes.data(), 30), 0);
  EXPECT_EQ(krnSeek(handle, 10, KRN_SEEK_SET), 10);
  EXPECT_EQ(krnRead(handle, got, 20), 20);
  EXPECT_EQ(got[0], bytes[10]);
  closeWriteEnd();
  EXPECT_EQ(krnRead(handle, got, 30), 0);
  EXPECT_EQ(krnClose(handle), 0);
}

TEST_F(StreamTest, AWriteGoesStraightToTheDescriptor) {
  ASSERT_EQ(krnRegisterStream("out", ends[1]), 0);
  const int32_t handle = krnOpen("out", kCreateFlags, KRN_PERMISSION_WRITE);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(krnWrite(handle, "GEM", 3), 3);
  EXPECT_EQ(krnClose(handle), 0);
  EXPECT_EQ(::write(ends[1], "!", 1), 1);
  char got[4] = {};
  EXPECT_EQ(::read(ends[0], got, 4), 4);
  EXPECT_EQ(std::string(got, 4), "GEM!");
  EXPECT_EQ(krnUnregisterStream("out"), 0);
}

// A handle outlives the registration it was opened through, and the name
// is free for another stream meanwhile.
TEST_F(StreamTest, AHandleOutlivesItsRegistration) {
  const std::vector<uint8_t> bytes = pattern(40);
  ASSERT_EQ(::write(ends[1], bytes.data(), bytes.size()), 40);
  closeWriteEnd();
  const int32_t first = krnOpen("stream", KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ);
  ASSERT_GE(first, 0);
  uint8_t got[40];
  ASSERT_EQ(krnRead(first, got, 10), 10);
  ASSERT_EQ(krnUnregisterStream("stream"), 0);
  int other[2];
  ASSERT_EQ(::pipe(other), 0);
  ASSERT_EQ(::write(other[1], "IMG", 3), 3);
  ::close(other[1]);
  ASSERT_EQ(krnRegisterStream("stream", other[0]), 0);
  const int32_t second = krnOpen("stream", KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ);
  ASSERT_GE(second, 0);
  // Each handle goes on in its own stream, with what it kept.
  EXPECT_EQ(krnRead(first, got + 10, 30), 30);
  EXPECT_EQ(std::memcmp(got, bytes.data(), 40), 0);
  EXPECT_EQ(krnSeek(first, 0, KRN_SEEK_SET), 0);
  EXPECT_EQ(krnRead(first, got, 5), 5);
  EXPECT_EQ(std::memcmp(got, bytes.data(), 5), 0);
  EXPECT_EQ(krnRead(second, got, 40), 3);
  EXPECT_EQ(std::memcmp(got, "IMG", 3), 0);
  EXPECT_EQ(krnClose(first), 0);
  EXPECT_EQ(krnClose(second), 0);
  EXPECT_EQ(krnClose(second), -1);
  EXPECT_EQ(krnLastError(), EBADF);
  EXPECT_EQ(krnUnregisterStream("stream"), 0);
  ::close(other[0]);
}

// A header of the host's own in front of a stream's records, as a host
// shows the module an extended header's file read from a pipe.
TEST_F(StreamTest, ASpliceReadsAStreamFromTheRecordsOn) {
  const std::vector<uint8_t> bytes = pattern(size_t{100} * 1024);
  std::thread writer([&] {
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t put = ::write(ends[1], bytes.data() + at, bytes.size() - at);
      if (put <= 0) break;
      at += static_cast<size_t>(put);
    }
    closeWriteEnd();
  });
  const uint8_t head[16] = {0, 1, 0, 8};
  ASSERT_EQ(krnRegisterSplice("spliced", "stream", 0, 118, head, 16), 0);
  for (int open = 0; open < 2; ++open) {
    const int32_t handle = krnOpen("spliced", KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ);
    ASSERT_GE(handle, 0);
    std::vector<uint8_t> read(bytes.size());
    int32_t total = 0;
    // A probe reads the header alone; the load reads to the end.
    for (int32_t got = 0; (got = krnRead(handle, read.data() + total, open == 0 ? 20 : 4096)) > 0;) {
      total += got;
      if (open == 0) break;
    }
    EXPECT_EQ(std::memcmp(read.data(), head, 16), 0);
    EXPECT_EQ(std::memcmp(read.data() + 16, bytes.data() + 118, static_cast<size_t>(total - 16)), 0);
    if (open == 1) {
      EXPECT_EQ(total, static_cast<int32_t>(bytes.size() - 118 + 16));
    }
    EXPECT_EQ(krnClose(handle), 0);
  }
  writer.join();
  EXPECT_EQ(krnUnregisterSplice("spliced"), 0);
}

// A close that fails (here, of a descriptor closed behind the handle's
// back; on a quota or network file system, a write that failed late) is
// reported again when the registration ends, so that the registrant learns
// of it though the caller of krnClose passed it on to no one.
TEST_F(StreamTest, AFailedCloseIsReportedAtTheRegistrationsEnd) {
  ASSERT_EQ(krnRegisterStream("out", ends[1]), 0);
  const int32_t handle = krnOpen("out", kCreateFlags, KRN_PERMISSION_WRITE);
  ASSERT_GE(handle, 0);
  const int32_t good = krnOpen("out", kCreateFlags, KRN_PERMISSION_WRITE);
  ASSERT_GE(good, 0);
  ASSERT_EQ(::close(handle), 0);
  EXPECT_EQ(krnClose(handle), -1);
  EXPECT_EQ(krnLastError(), EBADF);
  EXPECT_EQ(krnClose(good), 0);
  EXPECT_EQ(krnUnregisterStream("out"), -1);
  EXPECT_EQ(krnLastError(), EBADF);
  // Unregistered all the same.
  EXPECT_EQ(krnUnregisterStream("out"), -1);
  EXPECT_EQ(krnLastError(), ENOENT);
  // Closes that succeed leave nothing to report.
  const int32_t fine = krnOpen("stream", KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ);
  ASSERT_GE(fine, 0);
  EXPECT_EQ(krnClose(fine), 0);
  EXPECT_EQ(krnUnregisterStream("stream"), 0);
}

TEST_F(StreamTest, RegistrationMistakes) {
  EXPECT_EQ(krnRegisterStream("stream", ends[0]), -1);
  EXPECT_EQ(krnLastError(), EEXIST);
  EXPECT_EQ(krnRegisterStream(nullptr, ends[0]), -1);
  EXPECT_EQ(krnRegisterStream("other", -1), -1);
  EXPECT_EQ(krnLastError(), EINVAL);
  EXPECT_EQ(krnUnregisterStream("nothing"), -1);
  EXPECT_EQ(krnLastError(), ENOENT);
  // Unregistered, the name is a file name again.
  EXPECT_EQ(krnUnregisterStream("stream"), 0);
  EXPECT_LT(krnOpen("stream", KRN_OPEN_UNTRANSLATED, KRN_PERMISSION_READ), 0);
  EXPECT_EQ(krnLastError(), ENOENT);
}
#endif

}  // namespace
