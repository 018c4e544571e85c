#pragma once
// Tracing: texts written on named channels at numbered levels, for developers.
//
// A channel has a verbosity (0, the default, is off); a trace of level n is enabled when 1 <= n <= verbosity.
// Verbosities come from SetTraceLevel or from the debug database: "trace.<channel>" holds a channel's level,
// "trace.*" the level of every channel without an entry of its own. An API setting wins over the database.
// Every change to either moves TraceChangeCount, so call sites may cache TraceEnabled until it moves
// (TraceSite and ZORV_TRACE do exactly that).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <zorvcore/Strings.h>

namespace zorvcore::debug {

bool TraceEnabled(std::string_view channel, int level);
inline bool TraceEnabled(int level, std::string_view channel) { return TraceEnabled(channel, level); }

// Writes `text` (usually ending in "\r\n") to the trace sink when the channel is enabled at `level`.
void Trace(int level, std::string_view channel, UTF8StringView text);
void Trace(int level, std::string_view channel, std::string_view text);

// Moves whenever any channel's verbosity may have changed.
std::uint64_t TraceChangeCount();

// Sets a channel's verbosity ("*" for the fallback of all channels); a negative level removes the setting.
void SetTraceLevel(std::string_view channel, int level);
// Removes every verbosity set through SetTraceLevel.
void ClearTraceLevels();

// One trace as the sink receives it.
struct TraceRecord {
  int level = 0;
  std::string channel;
  UTF8String text;
  std::uint32_t threadId = 0;
  std::int64_t time = 0;  // system time, 100-ns ticks since 1970 (utility::GetSystemTimeTicks)
};

// Receives each enabled trace on the tracing thread, outside any lock of the trace machinery.
using TraceSink = std::function<void(const TraceRecord&)>;
// Installs `sink` (an empty function restores the default, which writes "[channel] text" to stderr);
// returns the previous one.
TraceSink SetTraceSink(TraceSink sink);

// Captures the traces written while it lives instead of printing them; restores the previous sink.
class ScTraceCapture {
 public:
  ScTraceCapture();
  ~ScTraceCapture();
  ScTraceCapture(const ScTraceCapture&) = delete;
  ScTraceCapture& operator=(const ScTraceCapture&) = delete;

  std::vector<TraceRecord> Records() const;
  std::size_t Count() const;
  // The texts of one channel (all channels when empty), concatenated in order.
  std::string Text(std::string_view channel = {}) const;

 private:
  struct State;
  std::shared_ptr<State> mState;
  TraceSink mPrevious;
};

// Sets a channel's verbosity for one scope and removes the setting afterwards.
class ScTraceLevel {
 public:
  ScTraceLevel(std::string_view channel, int level) : mChannel(channel) { SetTraceLevel(mChannel, level); }
  ~ScTraceLevel() { SetTraceLevel(mChannel, -1); }
  ScTraceLevel(const ScTraceLevel&) = delete;
  ScTraceLevel& operator=(const ScTraceLevel&) = delete;

 private:
  std::string mChannel;
};

// The cache of one trace call site: asks TraceEnabled again only when TraceChangeCount has moved.
// Each site has one channel and level; thread-safe.
class TraceSite {
 public:
  bool Enabled(std::string_view channel, int level);

 private:
  // The answer and the change count it belongs to, in one word so that they always match:
  // (count + 1) << 1 | answer; 0 before the first question.
  std::atomic<std::uint64_t> mCached{0};
};

}  // namespace zorvcore::debug

// Traces `message` (anything an oUTF8StringStream takes) at `level` on `channel`, with a cached check.
#define ZORV_TRACE(level, channel, message)                                   \
  do {                                                                        \
    static ::zorvcore::debug::TraceSite zorvTraceSite_;                       \
    if (zorvTraceSite_.Enabled((channel), (level))) {                         \
      ::zorvcore::oUTF8StringStream zorvTraceStream_;                         \
      zorvTraceStream_ << message;                                            \
      ::zorvcore::debug::Trace((level), (channel), zorvTraceStream_.str());   \
    }                                                                         \
  } while (false)
