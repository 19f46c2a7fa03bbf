// SPDX-License-Identifier: MIT
// Standard output as an output like any other: every write to it is
// flushed and checked, and a reader that has gone away downstream ends the
// program quietly, as it ends Netpbm's tools.
#ifndef HOST_STANDARD_OUTPUT_H
#define HOST_STANDARD_OUTPUT_H

namespace gemimg {

// Thrown when standard output is a pipe or socket whose reader has gone:
// not a failure to report but the end of the program, which main turns into
// death by SIGPIPE once every guard has cleaned up.
class StandardOutputClosed {};

// True when the reader of standard output has gone away.
bool standardOutputClosed();

// Flushes stdout. Throws StandardOutputClosed when its reader has gone,
// Failure "cannot write standard output: <reason>" on any other error.
void flushStandardOutput();

// Ends the program's use of standard output: closes it and returns the exit
// status, status itself or 1 when the close failed and nothing has been
// reported yet. Ends the program by SIGPIPE when the reader has gone.
int closeStandardOutput(int status);

// Ends the program as SIGPIPE would have, for StandardOutputClosed.
[[noreturn]] void endByBrokenPipe();

}  // namespace gemimg

#endif
