// SPDX-License-Identifier: MIT
#include "tests/test_kernel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>

namespace testkernel {
namespace {

struct OpenFile {
  std::string name;
  size_t position = 0;
};

struct State {
  std::mutex mutex;
  std::map<std::string, std::vector<uint8_t>> files;
  std::map<int32_t, OpenFile> handles;
  int32_t nextHandle = 3;
  std::set<void *> buffers;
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
  s.log.push_back(std::move(call));
  const Service service = s.log.back().service;
  const int nthOfService = ++s.perService[service];
  const int nthOverall = static_cast<int>(s.log.size());
  for (const Fault &fault : s.faults) {
    if (fault.service == service && fault.nth == nthOfService) return &fault;
    if (fault.service == Service::Any && fault.nth == nthOverall) return &fault;
  }
  return nullptr;
}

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
  for (void *block : s.buffers) std::free(block);
  s.files.clear();
  s.handles.clear();
  s.nextHandle = 3;
  s.buffers.clear();
  s.palettes.clear();
  s.log.clear();
  s.perService.clear();
  s.faults.clear();
}

void putFile(const std::string &name, const std::vector<uint8_t> &bytes) {
  State &s = state();
  std::lock_guard lock(s.mutex);
  s.files[name] = bytes;
}

bool hasFile(const std::string &name) {
  State &s = state();
  std::lock_guard lock(s.mutex);
  return s.files.count(name) != 0;
}

std::vector<uint8_t> fileBytes(const std::string &name) {
  State &s = state();
  std::lock_guard lock(s.mutex);
  auto found = s.files.find(name);
  return found == s.files.end() ? std::vector<uint8_t>{} : found->second;
}

void injectFault(const Fault &fault) {
  State &s = state();
  std::lock_guard lock(s.mutex);
  s.faults.push_back(fault);
}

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
int openHandles() { return static_cast<int>(state().handles.size()); }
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
  const bool create = (flags & KRN_OPEN_CREATE) != 0;
  if (fileName == nullptr || (!create && s.files.count(name) == 0)) {
    return static_cast<int32_t>(testkernel::finish(s, -2));
  }
  if (create && ((flags & KRN_OPEN_TRUNCATE) != 0 || s.files.count(name) == 0)) s.files[name].clear();
  const int32_t handle = s.nextHandle++;
  s.handles[handle] = testkernel::OpenFile{name, 0};
  return static_cast<int32_t>(testkernel::finish(s, handle));
}

int32_t krnSeek(int32_t handle, int32_t offset, int32_t origin) {
  auto &s = testkernel::state();
  std::lock_guard lock(s.mutex);
  const auto *fault = testkernel::enter(s, Call{Service::Seek, {handle, offset, origin}, {}, {}, 0});
  if (fault != nullptr) return static_cast<int32_t>(testkernel::finish(s, fault->result));
  auto open = s.handles.find(handle);
  if (open == s.handles.end() || origin != KRN_SEEK_SET || offset < 0) {
    return static_cast<int32_t>(testkernel::finish(s, -1));
  }
  open->second.position = static_cast<size_t>(offset);
  return static_cast<int32_t>(testkernel::finish(s, offset));
}

int32_t krnRead(int32_t handle, void *buffer, int32_t count) {
  auto &s = testkernel::state();
  std::lock_guard lock(s.mutex);
  const auto *fault = testkernel::enter(s, Call{Service::Read, {handle, count}, {}, {}, 0});
  auto open = s.handles.find(handle);
  if (open == s.handles.end() || count < 0) return static_cast<int32_t>(testkernel::finish(s, -1));
  if (fault != nullptr && fault->result < 0) return static_cast<int32_t>(testkernel::finish(s, fault->result));
  const std::vector<uint8_t> &file = s.files[open->second.name];
  const size_t position = std::min(open->second.position, file.size());
  size_t deliver = std::min(static_cast<size_t>(count), file.size() - position);
  if (fault != nullptr) deliver = std::min(deliver, static_cast<size_t>(fault->result));
  if (deliver > 0) std::memcpy(buffer, file.data() + position, deliver);
  open->second.position = position + deliver;
  const int64_t reported = fault != nullptr ? fault->result : static_cast<int64_t>(deliver);
  return static_cast<int32_t>(testkernel::finish(s, reported));
}

int32_t krnWrite(int32_t handle, const void *buffer, int32_t count) {
  auto &s = testkernel::state();
  std::lock_guard lock(s.mutex);
  const auto *bytes = static_cast<const uint8_t *>(buffer);
  const auto *fault = testkernel::enter(s, Call{Service::Write, {handle, count}, {}, {}, 0});
  auto open = s.handles.find(handle);
  if (open == s.handles.end() || count < 0) return static_cast<int32_t>(testkernel::finish(s, -1));
  if (fault != nullptr && fault->result < 0) return static_cast<int32_t>(testkernel::finish(s, fault->result));
  size_t move = static_cast<size_t>(count);
  if (fault != nullptr) move = std::min(move, static_cast<size_t>(fault->result));
  std::vector<uint8_t> &file = s.files[open->second.name];
  const size_t position = open->second.position;
  if (file.size() < position + move) file.resize(position + move);
  if (move > 0) std::memcpy(file.data() + position, bytes, move);
  open->second.position = position + move;
  s.log.back().bytes.assign(bytes, bytes + move);
  const int64_t reported = fault != nullptr ? fault->result : static_cast<int64_t>(move);
  return static_cast<int32_t>(testkernel::finish(s, reported));
}

int32_t krnClose(int32_t handle) {
  auto &s = testkernel::state();
  std::lock_guard lock(s.mutex);
  const auto *fault = testkernel::enter(s, Call{Service::Close, {handle}, {}, {}, 0});
  // A close always releases the handle, whatever it reports.
  const bool known = s.handles.erase(handle) != 0;
  if (fault != nullptr) return static_cast<int32_t>(testkernel::finish(s, fault->result));
  return static_cast<int32_t>(testkernel::finish(s, known ? 0 : -1));
}

void *krnAlloc(int32_t size) {
  auto &s = testkernel::state();
  std::lock_guard lock(s.mutex);
  const auto *fault = testkernel::enter(s, Call{Service::Alloc, {size}, {}, {}, 0});
  if (fault != nullptr || size < 0) return nullptr;
  // Filled with a pattern, so that a byte that nothing wrote shows.
  void *block = std::malloc(size == 0 ? 1 : static_cast<size_t>(size));
  if (block == nullptr) return nullptr;
  std::memset(block, 0xA5, size == 0 ? 1 : static_cast<size_t>(size));
  s.buffers.insert(block);
  testkernel::finish(s, reinterpret_cast<intptr_t>(block));
  return block;
}

void krnFree(void *block) {
  auto &s = testkernel::state();
  std::lock_guard lock(s.mutex);
  testkernel::enter(s, Call{Service::Free, {reinterpret_cast<intptr_t>(block)}, {}, {}, 0});
  if (s.buffers.erase(block) != 0) std::free(block);
}

int32_t krnInitBitmap(BitmapRecord *bitmap, int32_t width, int32_t height, int32_t bitsPerPixel) {
  auto &s = testkernel::state();
  std::lock_guard lock(s.mutex);
  const auto *fault = testkernel::enter(
      s, Call{Service::InitBitmap, {reinterpret_cast<intptr_t>(bitmap), width, height, bitsPerPixel}, {}, {}, 0});
  if (fault != nullptr) return static_cast<int32_t>(testkernel::finish(s, fault->result));
  bitmap->width = width;
  bitmap->height = height;
  bitmap->bitsPerPixel = bitsPerPixel;
  bitmap->flags |= BITMAP_FLAG_SET_UP;
  return static_cast<int32_t>(testkernel::finish(s, 1));
}

PaletteHandle krnCreatePalette(const uint8_t *entries, int32_t count) {
  auto &s = testkernel::state();
  std::lock_guard lock(s.mutex);
  std::vector<uint8_t> copy;
  if (entries != nullptr && count > 0) copy.assign(entries, entries + 4 * static_cast<size_t>(count));
  const auto *fault = testkernel::enter(s, Call{Service::CreatePalette, {count}, {}, copy, 0});
  if (fault != nullptr) return nullptr;
  s.palettes.push_back(copy);
  void *handle = &s.palettes.back();
  testkernel::finish(s, reinterpret_cast<intptr_t>(handle));
  return handle;
}

}  // extern "C"
