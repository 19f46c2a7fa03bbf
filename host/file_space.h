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
// is written (36 MB went into ext4's page cache in 5.8-8.0 ms instead of
// 8.5-11.5). A hint only, which does nothing where it cannot be given: no
// such call, not a regular file, or a disk too full, whose writes then fail
// as they would have.
//
// Writes that stop short would leave the rest allocated past the file's
// end, unseen in its size but counted on the disk; unless complete() was
// called, the guard gives it back by cutting the file at its size, if the
// size is still where the writes counted by wrote() have brought it (no
// other writer has moved it).
class FileSpaceReservation {
 public:
  FileSpaceReservation() = default;
  FileSpaceReservation(const FileSpaceReservation &) = delete;
  FileSpaceReservation &operator=(const FileSpaceReservation &) = delete;
  ~FileSpaceReservation();

  // Asks for `bytes` where descriptor's next write lands.
  void reserve(int descriptor, uint64_t bytes);
  // Bytes written since reserve().
  void wrote(uint64_t bytes) { written_ += bytes; }
  // The writes are all done: the room is used, or no longer this guard's.
  void complete() { descriptor_ = -1; }

 private:
  int descriptor_ = -1;  // while room is reserved and the writes go on
  int64_t start_ = 0;
  uint64_t written_ = 0;
};

}  // namespace gemimg

#endif
