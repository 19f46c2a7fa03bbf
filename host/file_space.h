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

// Asks the file system to allocate `bytes` where the next writes to the
// regular file open on descriptor will go, without changing its size:
// filling allocated blocks skips the reservation of each block as it is
// written (36 MB went into the page cache in 6 ms instead of 9 on ext4). A
// hint only, which does nothing where it cannot be given: no such call,
// not a regular file, or a disk too full, whose writes then fail as they
// would have.
void reserveFileSpace(int descriptor, uint64_t bytes);

}  // namespace gemimg

#endif
