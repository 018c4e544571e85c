#include <zorvcore/Callstack.h>

#include <dlfcn.h>
#include <pthread.h>
#include <unwind.h>

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "LoadedModules.h"

namespace zorvcore::debug {
namespace {

constexpr std::size_t kDefaultCallstackDepth = 64;
constexpr std::size_t kMaxCallstackDepth = 1024;

struct UnwindState {
  std::vector<void*>* frames;
  std::size_t toDrop;
  std::size_t depth;
};

_Unwind_Reason_Code CollectFrame(_Unwind_Context* context, void* argument) {
  auto& state = *static_cast<UnwindState*>(argument);
  const _Unwind_Ptr address = _Unwind_GetIP(context);
  if (address == 0) return _URC_END_OF_STACK;
  if (state.toDrop > 0) {
    --state.toDrop;
    return _URC_NO_REASON;
  }
  state.frames->push_back(reinterpret_cast<void*>(address));
  return state.frames->size() >= state.depth ? _URC_END_OF_STACK : _URC_NO_REASON;
}

// The calling thread's stack as [low, high): its mapping, taken on the thread's first capture. high is 0 when
// unknown. Kept in initial-exec storage: this library is loaded with the process, and the lookup stays a load.
struct StackBounds {
  std::uintptr_t low = 0;
  std::uintptr_t high = 0;
  bool known = false;
};

__attribute__((tls_model("initial-exec"))) thread_local StackBounds tStackBounds;

const StackBounds& ThreadStackBounds() {
  StackBounds& bounds = tStackBounds;
  if (bounds.known) return bounds;
  bounds.known = true;
  pthread_attr_t attributes;
  if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) return bounds;
  void* address = nullptr;
  std::size_t size = 0;
  if (::pthread_attr_getstack(&attributes, &address, &size) == 0) {
    bounds.low = reinterpret_cast<std::uintptr_t>(address);
    bounds.high = bounds.low + size;
  }
  ::pthread_attr_destroy(&attributes);
  return bounds;
}

// A frame-record chain that breaks within this many frames has most likely run into code built without frame
// pointers right above the caller: the unwinder then gives the fuller picture.
constexpr std::size_t kShortestTrustedChain = 8;

// The frame-pointer walk: a few nanoseconds a frame. Each record (saved frame pointer, return address) must lie
// between the current stack pointer and the top of this thread's stack, 16-byte aligned, above the previous
// one; the walk stops at the first record that is not, so it reads nothing outside the live stack. Frames of
// code built without frame pointers are missing from its answer. The reads are plain stack reads the
// sanitizers need not watch (a broken chain may point at a slot they consider out of bounds). Returns the
// number of frames written to `out`; `broken` tells whether the chain ended at a record that failed the checks.
// A walk given a `stop` record (non-zero) ends before it, setting `stopped`, when it gets there.
__attribute__((no_sanitize("address", "thread", "undefined"))) std::size_t WalkFrameRecords(
    std::uintptr_t frame, void** out, std::size_t depth, std::size_t toDrop, bool& broken,
    std::uintptr_t stop = 0, bool* stopped = nullptr) {
  const StackBounds& bounds = ThreadStackBounds();
  std::uintptr_t low = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  std::size_t count = 0;
  broken = true;
  if (bounds.high == 0 || low < bounds.low || low >= bounds.high) return 0;
  const std::uintptr_t highest = bounds.high - 2 * sizeof(void*);
  while (count < depth) {
    if (frame == stop) {
      *stopped = true;
      break;
    }
    if (frame < low || frame > highest || frame % 16 != 0) return count;
    const auto* record = reinterpret_cast<const std::uintptr_t*>(frame);
    const std::uintptr_t returnAddress = record[1];
    if (returnAddress == 0) break;
    if (toDrop > 0) {
      --toDrop;
    } else {
      out[count++] = reinterpret_cast<void*>(returnAddress);
    }
    const std::uintptr_t next = record[0];
    if (next == 0) break;  // the outermost frame
    low = frame + 2 * sizeof(void*);
    frame = next;
  }
  broken = false;
  return count;
}

// Frames of the calling thread, leaving out this function, its caller (one of the public functions below) and
// `skip` more. The unwinder is called directly: wrappers of backtrace() (sanitizers) would add frames.
__attribute__((noinline)) std::vector<void*> CaptureFrames(std::size_t depth, std::size_t skip) {
  depth = std::min(depth, kMaxCallstackDepth);
  if (depth == 0) return {};
  // This function's own record names its caller's return address; one more record is the public function's.
  // Usual depths walk into a buffer on the stack, deeper ones into the vector itself.
  void* buffer[kDefaultCallstackDepth];
  std::vector<void*> large(depth > kDefaultCallstackDepth ? depth : 0);
  void** walked = large.empty() ? buffer : large.data();
  bool broken = false;
  const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const std::size_t count = WalkFrameRecords(frame, walked, depth, skip + 1, broken);
  if (!broken || count >= std::min(depth, kShortestTrustedChain)) {
    if (!large.empty()) {
      large.resize(count);
      return large;
    }
    return std::vector<void*>(walked, walked + count);
  }
  // The unwinder's walk: exact through every frame that has unwind tables, about 200 ns a frame.
  std::vector<void*> frames;
  frames.reserve(depth);
  UnwindState state{&frames, skip + 2, depth};
  _Unwind_Backtrace(&CollectFrame, &state);
  return frames;
}

}  // namespace

std::size_t GetDefaultCallstackDepth() { return kDefaultCallstackDepth; }

// The barrier after each capture keeps the call out of tail position, so the caller's frame really exists.
__attribute__((noinline)) std::vector<void*> GenerateStackTrace(std::size_t depth, std::size_t skip) {
  std::vector<void*> frames = CaptureFrames(depth, skip);
  asm volatile("" ::: "memory");
  return frames;
}

__attribute__((noinline)) Callstack GenerateCallstack(std::size_t depth, std::size_t skip) {
  Callstack frames = CaptureFrames(depth, skip);
  asm volatile("" ::: "memory");
  return frames;
}

// The barrier keeps the walk out of tail position: without a start it begins at this function's own record,
// which must stay in place while it runs.
__attribute__((noinline)) std::size_t CaptureFrameRecords(const void* start, const void* stop, void** frames,
                                                          std::size_t depth, bool& stopped) {
  bool broken = false;
  stopped = false;
  const auto frame = reinterpret_cast<std::uintptr_t>(start != nullptr ? start : __builtin_frame_address(0));
  const std::size_t count = WalkFrameRecords(frame, frames, std::min(depth, kMaxCallstackDepth), 0, broken,
                                             reinterpret_cast<std::uintptr_t>(stop), &stopped);
  asm volatile("" ::: "memory");
  return count;
}

StdString DefaultStringStackFrameDescription(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  const auto modules = LoadedModules::Current();
  const LoadedModules::Module* module = address != nullptr ? modules->Find(at) : nullptr;
  if (module == nullptr) return {};
  if (const auto match = module->Symbols().Lookup(at)) {
    return fmt::format("{}!{}+0x{:x}", module->name, match->name, match->offset);
  }
  // Nothing in the symbol table covers it (a symbol without a size, say): the loader's nearest name.
  Dl_info info{};
  if (::dladdr(address, &info) != 0 && info.dli_sname != nullptr && info.dli_saddr != nullptr) {
    return fmt::format("{}!{}+0x{:x}", module->name, DemangledName(info.dli_sname),
                       at - reinterpret_cast<std::uintptr_t>(info.dli_saddr));
  }
  return fmt::format("{}+0x{:x}", module->name, at - module->base);
}

ModuleBases GetModuleBaseAddresses() { return LoadedModules::Current()->Bases(); }

std::uintptr_t GetModuleBaseAddress(std::string_view name) {
  const ModuleBases bases = GetModuleBaseAddresses();
  const auto found = bases.find(name);
  return found == bases.end() ? 0 : found->second;
}

StdString DescribeCallstack(const Callstack& callstack) {
  std::string text;
  for (void* frame : callstack) {
    const std::string description = DefaultStringStackFrameDescription(frame);
    text += description.empty() ? fmt::format("??? <{}>", frame) : description;
    text += '\n';
  }
  return text;
}

}  // namespace zorvcore::debug
