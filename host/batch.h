// Running one conversion a file, on several threads, with a progress line
// on standard error when it is a terminal. The module keeps no state and
// each conversion has its own session, so conversions may run at once.
#ifndef HOST_BATCH_H
#define HOST_BATCH_H

#include <functional>
#include <string>
#include <vector>

namespace gemimg {

// Prints "gemimg: MESSAGE" on standard error, clear of the progress line.
void reportFailure(const std::string &message);

// Calls convert(i) for every i below count on up to threads threads (0:
// one a core). A convert that throws Failure has its message reported;
// the others go on. names[i] is shown in the progress line. Returns the exit
// status: 0 when every file was converted, 1 otherwise.
int runBatch(const std::vector<std::string> &names, unsigned threads,
             const std::function<void(size_t)> &convert);

}  // namespace gemimg

#endif
