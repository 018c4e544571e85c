#pragma once
// Call stacks of the running thread, taken along its frame records or with the platform's unwinder, and their
// descriptions.
//
// ZORV_KEEP_FRAME() keeps the calling function's frame in the stacks that reports show, in every build: placed
// after a function's last call it keeps that call from becoming a jump (which would take the caller's frame
// off the stack), and anywhere in a function it keeps the function's frame record, which optimised builds
// leave out of a function that calls nothing (frame-pointer walks then miss it). Mark such a function
// [[gnu::noinline]] too, so that it is not merged into its callers.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <zorvcore/Strings.h>

#define ZORV_KEEP_FRAME() asm volatile("" ::"r"(__builtin_frame_address(0)) : "memory")

namespace zorvcore::debug {

// Return addresses, innermost first.
using Callstack = std::vector<void*>;

// The number of frames reports take when nothing else is asked for.
std::size_t GetDefaultCallstackDepth();

// Up to `depth` frames of the calling thread, innermost first, starting at the caller of this function after
// skipping `skip` more frames.
std::vector<void*> GenerateStackTrace(std::size_t depth, std::size_t skip = 0);
Callstack GenerateCallstack(std::size_t depth, std::size_t skip = 0);

// The cheap capture for records taken at a high rate: up to `depth` frames written to `frames`, found along the
// frame records alone, a few nanoseconds a frame. It never calls the unwinder: frames of code built without
// frame pointers are missing, and the capture ends where the chain of records does (at the latest at the
// thread's outermost frame). It walks from the record at `start` (a frame address of a caller, as
// __builtin_frame_address gives it; null for this function's own, so that the first frame is its caller's)
// outward, and ends before the record at `stop` (such a frame address further out; null for none) when it gets
// there, which `stopped` tells: a caller that knows the outer part of its stack stays in place can keep that
// part and walk only up to it. Returns the number of frames written.
std::size_t CaptureFrameRecords(const void* start, const void* stop, void** frames, std::size_t depth,
                                bool& stopped);

// "module!symbol+0x1f" (or "module+0x1234" without a symbol) for a code address; empty when no module holds it.
// The symbol is the function the module's symbol table places there (static and hidden functions included;
// only the exported ones when the file keeps no symbol table), demangled. A module's symbols are read from its
// file on the first description of an address in it and kept; a few microseconds a frame after that.
// Thread-safe.
StdString DefaultStringStackFrameDescription(const void* address);

// The address at which the loaded module whose file name (without folder) is `name` starts, the base that the
// "module+0x1234" form counts from; 0 when no such module is loaded.
std::uintptr_t GetModuleBaseAddress(std::string_view name);
// GetModuleBaseAddress of every loaded module at once, by file name (the first loaded of a name).
using ModuleBases = std::map<std::string, std::uintptr_t, std::less<>>;
ModuleBases GetModuleBaseAddresses();

// One description per line, "??? <address>" for frames nothing is known about.
StdString DescribeCallstack(const Callstack& callstack);

}  // namespace zorvcore::debug
