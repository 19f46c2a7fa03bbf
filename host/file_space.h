// SPDX-License-Identifier: MIT
// Where an output's next write lands, and room on the disk for what it is
// about to receive, asked for before it is written.
#ifndef HOST_FILE_SPACE_H
#define HOST_FILE_SPACE_H

#include <cstdint>

namespace gemimg {

// The offset in its file at which the next write to descriptor lands (the
// end, for a descriptor that appends), or -1 for a pipe, a terminal or
// another stream without one.
int64_t nextWriteOffset(int descriptor);

// Room on the disk asked for where the next writes to a regular file will
// go, without changing its size (fallocate, FALLOC_FL_KEEP_SIZE): filling
// allocated blocks skips the file system's reservation of each block as it
// is written (docs/performance.md). A hint only, which does nothing where it cannot be given: no
// such call, not a regular file, or a disk too full, whose writes then fail
// as they would have.
//
// The room is asked for a window at a time, kReservedWindowBytes ahead of
// the writes, so that a program killed part of the way, which no guard
// outlives, leaves at most a window allocated past the file's end: unseen
// in its size but counted on the disk. Writes that stop short on any other
// path give that back too: unless complete() was called, the guard cuts the
// file at its size, if the size is still where the writes counted by
// wrote() have brought it (no other writer has moved it).
class FileSpaceReservation {
 public:
  FileSpaceReservation() = default;
  FileSpaceReservation(const FileSpaceReservation &) = delete;
  FileSpaceReservation &operator=(const FileSpaceReservation &) = delete;
  ~FileSpaceReservation();

  // Asks for room for `bytes` where descriptor's next write lands.
  void reserve(int descriptor, uint64_t bytes);
  // Bytes written since reserve(); asks for the next window when the
  // writes near the end of the room.
  void wrote(uint64_t bytes) {
    written_ += bytes;
    if (descriptor_ >= 0 && reserved_ < total_ && written_ + kReservedWindowBytes / 2 > reserved_) reserveMore();
  }
  // The writes are all done: the room is used, or no longer this guard's.
  void complete() { descriptor_ = -1; }

 private:
  static constexpr uint64_t kReservedWindowBytes = uint64_t{4} << 20;

  void reserveMore();

  int descriptor_ = -1;  // while room is reserved and the writes go on
  int64_t start_ = 0;
  uint64_t total_ = 0;     // bytes the writes will make
  uint64_t reserved_ = 0;  // bytes from start_ asked for so far
  uint64_t written_ = 0;
};

}  // namespace gemimg

#endif
