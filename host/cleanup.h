// Temporary files that must not outlive the program, also when it is
// interrupted: SIGINT, SIGTERM and SIGHUP remove every registered file and
// then end the program as the signal would have.
#ifndef HOST_CLEANUP_H
#define HOST_CLEANUP_H

#include <string>

namespace gemimg {

// Installs the signal handlers; once, before any thread starts.
void removeTemporariesOnSignals();

// Registers path for removal on a signal while the object lives. Removal on
// the normal paths stays the owner's job.
class TemporaryRegistration {
 public:
  explicit TemporaryRegistration(const std::string &path);
  ~TemporaryRegistration();
  TemporaryRegistration(const TemporaryRegistration &) = delete;
  TemporaryRegistration &operator=(const TemporaryRegistration &) = delete;

 private:
  int slot_ = -1;
};

}  // namespace gemimg

#endif
