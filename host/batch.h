// SPDX-License-Identifier: MIT
// Running one conversion a file, on several threads, with a progress line
// on standard error when it is a terminal: the files of a batch, or the rows
// of a single file. The module keeps no state and each conversion has its
// own session, so conversions may run at once.
#ifndef HOST_BATCH_H
#define HOST_BATCH_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/failure.h"

namespace gemimg {

// Prints "gemimg: MESSAGE" on standard error, clear of the progress line.
void reportFailure(const std::string &message);
// The one reporter of a file's failure: "gemimg: SUBJECT: REASON".
void reportFailure(const Failure &failure);
// A note about a file that was converted, printed as a failure's message is.
void reportNote(const std::string &note);

// The most conversions that run at once (-j), which bounds the temporary
// files alive at one time: each holds at most one, its output's.
constexpr unsigned kMaxJobs = 1024;

struct BatchSettings {
  unsigned threads = 0;  // 0: one a core
  bool quiet = false;    // no progress line, no summary, no word on a skipped file
};

// The cores this process may run on (its affinity mask), at least 1.
unsigned usableCores();
// How many threads runBatch runs for count files.
unsigned batchThreads(const BatchSettings &settings, size_t count);

// Calls convert(i) for every i below count on up to settings.threads
// threads. A convert that throws Failure has its message reported, one that
// throws Skipped its note; the others go on. names[i] is shown in the
// progress line; on a terminal a batch ends with "N done, N failed, N
// skipped". Returns the exit status: 0 when no file failed, 1 otherwise.
int runBatch(const std::vector<std::string> &names, const BatchSettings &settings,
             const std::function<void(size_t)> &convert);

// Row `row` of `height` of the conversion on this thread is done: shown on
// a terminal when the batch is a single file, a few times a second.
void reportRows(uint32_t row, uint32_t height);

}  // namespace gemimg

#endif
