// SPDX-License-Identifier: MIT
// Standard output as an output like any other: every write to it is
// flushed and checked, and a reader that has gone away downstream ends the
// program quietly, as it ends Netpbm's tools.
#ifndef HOST_STANDARD_OUTPUT_H
#define HOST_STANDARD_OUTPUT_H

#include <cstdint>

namespace gemimg {

// Thrown when standard output is a pipe or socket whose reader has gone:
// not a failure to report but the end of the program, which main turns into
// death by SIGPIPE once every guard has cleaned up.
class StandardOutputClosed {};

// True when the reader of standard output (or of another descriptor that
// an output is written through) has gone away.
bool standardOutputClosed(int descriptor = 1);

// Flushes stdout. Throws StandardOutputClosed when its reader has gone,
// Failure "cannot write standard output: <reason>" on any other error.
void flushStandardOutput();

// Ends the program's use of standard output: closes it and returns the exit
// status, status itself or 1 when the close failed and nothing has been
// reported yet. Ends the program by SIGPIPE when the reader has gone.
int closeStandardOutput(int status);

// When standard output is a pipe and about bytes are to come, widens the
// pipe towards 1 MiB (as far as the system lets this user), so that the
// writer blocks less often on a reader that takes the bytes in turn; a
// pipe too small for them costs a switch between the two programs every
// 64 KiB. Silent: a pipe that stays as it was is no failure.
void widenStandardOutputPipe(uint64_t bytes);

// Ends the program as SIGPIPE would have, for StandardOutputClosed.
[[noreturn]] void endByBrokenPipe();

}  // namespace gemimg

#endif
