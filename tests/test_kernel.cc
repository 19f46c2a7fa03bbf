// SPDX-License-Identifier: MIT
#include "tests/test_kernel.h"

#include "kernel/memory_files.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>

namespace testkernel {
namespace {

// Plays the kernel for the code under test, with the files, heap blocks, palettes and call log in
// one shared State. Each krn service locks the mutex, logs itself through enter, which also picks
// the fault for that call, then does its work and passes a result worth recording to finish. The
// order of use is reset, then putFile and injectFault, then the code under test, then the log and
// the counts. Those last readers take no lock, so they belong after the run, not beside it.
struct State {
  std::mutex mutex;
  memoryfiles::FileTable files;
  // Blocks handed out by krnAlloc and not yet given back; liveBuffers counts them.
  std::set<void *> buffers;
  // A deque, since krnCreatePalette hands out the address of an element: push_back leaves the
  // others where they are, while a vector could move them.
  std::deque<std::vector<uint8_t>> palettes;
  std::vector<Call> log;
  std::map<Service, int> perService;
  std::vector<Fault> faults;
};

State &state() {
  static State instance;
  return instance;
}

// Logs the call and returns the fault that hits it, if any.
const Fault *enter(State &s, Call call) {
  // Logged before the work starts, so that a failing call is in the log too, finish has an entry
  // to fill in and the counts below start at 1.
  s.log.push_back(std::move(call));
  const Service service = s.log.back().service;
  const int nthOfService = ++s.perService[service];
  const int nthOverall = static_cast<int>(s.log.size());
  // The first match in order of injection wins. A fault for Read with nth 2 hits the second
  // krnRead, however many other calls come between; with Any it hits the second entry of the log.
  // The pointer leads into the faults vector, so it is good only while the caller holds the lock.
  for (const Fault &fault : s.faults) {
    if (fault.service == service && fault.nth == nthOfService) return &fault;
    if (fault.service == Service::Any && fault.nth == nthOverall) return &fault;
  }
  return nullptr;
}

// Fills in the newest log entry, so it has to run under the same lock as the enter that made it.
int64_t finish(State &s, int64_t result) {
  s.log.back().result = result;
  return result;
}

}  // namespace

const char *serviceName(Service service) {
  switch (service) {
    case Service::Open: return "krnOpen";
    case Service::Seek: return "krnSeek";
    case Service::Read: return "krnRead";
    case Service::Write: return "krnWrite";
    case Service::Close: return "krnClose";
    case Service::Alloc: return "krnAlloc";
    case Service::Free: return "krnFree";
    case Service::InitBitmap: return "krnInitBitmap";
    case Service::CreatePalette: return "krnCreatePalette";
    case Service::Any: return "any";
  }
  return "?";
}

void reset() {
  State &s = state();
  std::lock_guard lock(s.mutex);
  // The set is the only record of blocks that were never freed, so they are released before it is
  // cleared.
  for (void *block : s.buffers) std::free(block);
  s.files.clear();
  s.buffers.clear();
  s.palettes.clear();
  s.log.clear();
  s.perService.clear();
  s.faults.clear();
}

void putFile(const std::string &name, const std::vector<uint8_t> &bytes) {
  State &s = state();
  std::lock_guard lock(s.mutex);
  s.files.file(name) = bytes;
}

bool hasFile(const std::string &name) {
  State &s = state();
  std::lock_guard lock(s.mutex);
  return s.files.find(name) != nullptr;
}

std::vector<uint8_t> fileBytes(const std::string &name) {
  State &s = state();
  std::lock_guard lock(s.mutex);
  const std::vector<uint8_t> *found = s.files.find(name);
  // A missing file and an empty one both give no bytes; hasFile tells them apart.
  return found == nullptr ? std::vector<uint8_t>{} : *found;
}

void injectFault(const Fault &fault) {
  State &s = state();
  std::lock_guard lock(s.mutex);
  s.faults.push_back(fault);
}

// The live log, not a copy: a later service call can move its entries, and reset empties it.
const std::vector<Call> &calls() { return state().log; }

std::vector<Service> serviceSequence() {
  std::vector<Service> sequence;
  for (const Call &call : state().log) sequence.push_back(call.service);
  return sequence;
}

std::vector<Call> callsOf(Service service) {
  std::vector<Call> matching;
  for (const Call &call : state().log) {
    if (call.service == service) matching.push_back(call);
  }
  return matching;
}

int liveBuffers() { return static_cast<int>(state().buffers.size()); }
int openHandles() { return static_cast<int>(state().files.openHandles()); }
int callCount() { return static_cast<int>(state().log.size()); }

}  // namespace testkernel

using testkernel::Call;
using testkernel::Service;

extern "C" {

int32_t krnOpen(const char *fileName, int32_t flags, int32_t permission) {
  auto &s = testkernel::state();
  std::lock_guard lock(s.mutex);
  const std::string name = fileName == nullptr ? std::string() : std::string(fileName);
  const auto *fault = testkernel::enter(s, Call{Service::Open, {flags, permission}, name, {}, 0});
  if (fault != nullptr) return static_cast<int32_t>(testkernel::finish(s, fault->result));
  const int32_t handle = s.files.open(fileName, flags);
  return static_cast<int32_t>(testkernel::finish(s, handle < 0 ? -2 : handle));
}

int32_t krnSeek(int32_t handle, int32_t offset, int32_t origin) {
  auto &s = testkernel::state();
  std::lock_guard lock(s.mutex);
  const auto *fault = testkernel::enter(s, Call{Service::Seek, {handle, offset, origin}, {}, {}, 0});
  if (fault != nullptr) return static_cast<int32_t>(testkernel::finish(s, fault->result));
  return static_cast<int32_t>(testkernel::finish(s, s.files.seek(handle, offset, origin)));
}

// A fault with a result of 0 or more delivers at most that many bytes and
// reports the result, whatever was moved.
int32_t krnRead(int32_t handle, void *buffer, int32_t count) {
  auto &s = testkernel::state();
  std::lock_guard lock(s.mutex);
  const auto *fault = testkernel::enter(s, Call{Service::Read, {handle, count}, {}, {}, 0});
  // Tested ahead of the fault, so a bad handle or a negative count gives -1 even on a call that a
  // fault hits. enter has counted the call by then, so the fault does not wait for the next one.
  if (s.files.openFile(handle) == nullptr || count < 0) return static_cast<int32_t>(testkernel::finish(s, -1));
  if (fault != nullptr && fault->result < 0) return static_cast<int32_t>(testkernel::finish(s, fault->result));
  const size_t limit = fault != nullptr ? static_cast<size_t>(fault->result) : SIZE_MAX;
  const int32_t delivered = s.files.read(handle, buffer, count, limit);
  return static_cast<int32_t>(testkernel::finish(s, fault != nullptr ? fault->result : delivered));
}

int32_t krnWrite(int32_t handle, const void *buffer, int32_t count) {
  auto &s = testkernel::state();
  std::lock_guard lock(s.mutex);
  const auto *bytes = static_cast<const uint8_t *>(buffer);
  const auto *fault = testkernel::enter(s, Call{Service::Write, {handle, count}, {}, {}, 0});
  if (s.files.openFile(handle) == nullptr || count < 0) return static_cast<int32_t>(testkernel::finish(s, -1));
  if (fault != nullptr && fault->result < 0) return static_cast<int32_t>(testkernel::finish(s, fault->result));
  int32_t move = count;
  // With count 100, a fault of 40 writes at most 40 bytes and reports 40; a fault of 200 writes at
  // most 100 and still reports 200.
  if (fault != nullptr) move = std::min(move, fault->result);
  const int32_t moved = s.files.write(handle, bytes, move);
  if (moved > 0) s.log.back().bytes.assign(bytes, bytes + moved);
  return static_cast<int32_t>(testkernel::finish(s, fault != nullptr ? fault->result : moved));
}

int32_t krnClose(int32_t handle) {
  auto &s = testkernel::state();
  std::lock_guard lock(s.mutex);
  const auto *fault = testkernel::enter(s, Call{Service::Close, {handle}, {}, {}, 0});
  // A close always releases the handle, whatever it reports.
  const int32_t closed = s.files.close(handle);
  if (fault != nullptr) return static_cast<int32_t>(testkernel::finish(s, fault->result));
  return static_cast<int32_t>(testkernel::finish(s, closed));
}

void *krnAlloc(int32_t size) {
  auto &s = testkernel::state();
  std::lock_guard lock(s.mutex);
  const auto *fault = testkernel::enter(s, Call{Service::Alloc, {size}, {}, {}, 0});
  const int64_t bytes = memoryfiles::blockBytes(size);
  // Without finish, the entry keeps the 0 it was logged with, which stands for the null returned.
  if (fault != nullptr || bytes < 0) return nullptr;
  // Filled with a pattern, so that a byte that nothing wrote shows.
  void *block = std::malloc(static_cast<size_t>(bytes));
  if (block == nullptr) return nullptr;
  std::memset(block, 0xA5, static_cast<size_t>(bytes));
  s.buffers.insert(block);
  testkernel::finish(s, reinterpret_cast<intptr_t>(block));
  return block;
}

void krnFree(void *block) {
  auto &s = testkernel::state();
  std::lock_guard lock(s.mutex);
  testkernel::enter(s, Call{Service::Free, {reinterpret_cast<intptr_t>(block)}, {}, {}, 0});
  // Null, a block from elsewhere or one already freed is not in the set: the call is logged and
  // nothing is freed.
  if (s.buffers.erase(block) != 0) std::free(block);
}

int32_t krnInitBitmap(BitmapRecord *bitmap, int32_t width, int32_t height, int32_t bitsPerPixel) {
  auto &s = testkernel::state();
  std::lock_guard lock(s.mutex);
  const auto *fault = testkernel::enter(
      s, Call{Service::InitBitmap, {reinterpret_cast<intptr_t>(bitmap), width, height, bitsPerPixel}, {}, {}, 0});
  if (fault != nullptr) return static_cast<int32_t>(testkernel::finish(s, fault->result));
  return static_cast<int32_t>(testkernel::finish(s, memoryfiles::initBitmap(bitmap, width, height, bitsPerPixel)));
}

PaletteHandle krnCreatePalette(const uint8_t *entries, int32_t count) {
  auto &s = testkernel::state();
  std::lock_guard lock(s.mutex);
  std::vector<uint8_t> copy;
  // Four bytes an entry, so 16 entries copy 64 bytes; null entries or a count of 0 or less leave
  // the copy empty. It is logged before the fault is looked at, so a refused call shows its
  // entries too.
  if (entries != nullptr && count > 0) copy.assign(entries, entries + 4 * static_cast<size_t>(count));
  const auto *fault = testkernel::enter(s, Call{Service::CreatePalette, {count}, {}, copy, 0});
  if (fault != nullptr) return nullptr;
  s.palettes.push_back(copy);
  void *handle = &s.palettes.back();
  testkernel::finish(s, reinterpret_cast<intptr_t>(handle));
  return handle;
}

}  // extern "C"
