#include <zorvcore/Callstack.h>

#include <cxxabi.h>
#include <dlfcn.h>
#include <unwind.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

namespace zorvcore::debug {
namespace {

constexpr std::size_t kDefaultCallstackDepth = 64;
constexpr std::size_t kMaxCallstackDepth = 1024;

std::string Demangle(const char* symbol) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(symbol, nullptr, nullptr, &status),
                                                        &std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(symbol);
}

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

// Frames of the calling thread, leaving out this function, its caller (one of the public functions below) and
// `skip` more. The unwinder is called directly: wrappers of backtrace() (sanitizers) would add frames.
__attribute__((noinline)) std::vector<void*> CaptureFrames(std::size_t depth, std::size_t skip) {
  std::vector<void*> frames;
  depth = std::min(depth, kMaxCallstackDepth);
  if (depth == 0) return frames;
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

StdString DefaultStringStackFrameDescription(const void* address) {
  Dl_info info{};
  if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  const std::string module = std::filesystem::path(info.dli_fname).filename().string();
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  if (info.dli_sname != nullptr && info.dli_saddr != nullptr) {
    return fmt::format("{}!{}+0x{:x}", module, Demangle(info.dli_sname),
                       at - reinterpret_cast<std::uintptr_t>(info.dli_saddr));
  }
  return fmt::format("{}+0x{:x}", module, at - reinterpret_cast<std::uintptr_t>(info.dli_fbase));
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
