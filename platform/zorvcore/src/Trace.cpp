/*
 * Filters trace messages by channel and level and hands those that pass to a replaceable sink, or
 * to stderr when none is set. Levels come from SetTraceLevel or from the debug database, and
 * TraceSite caches the answer for one call site until either source changes. Levels and sink have
 * separate mutexes, and the sink is called with neither held.
 */
#include <zorvcore/Trace.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

#include <zorvcore/Clock.h>
#include <zorvcore/DebugDatabase.h>

namespace zorvcore::debug {
namespace {

constexpr std::string_view kAllChannels = "*";
constexpr std::string_view kTraceKeyPrefix = "trace.";

std::mutex sLevelsMutex;
std::map<std::string, int, std::less<>> sLevels;  // set through SetTraceLevel
std::atomic<std::uint64_t> sLevelChangeCount{0};

std::mutex sSinkMutex;
TraceSink sSink;  // empty: the default sink

std::optional<int> ApiLevel(std::string_view channel) {
  std::lock_guard lock(sLevelsMutex);
  const auto found = sLevels.find(channel);
  if (found == sLevels.end()) return std::nullopt;
  return found->second;
}

// The level of a "trace.<channel>" entry; nothing when there is none or it is not a number.
std::optional<int> DatabaseLevel(std::string_view channel) {
  std::string key(kTraceKeyPrefix);
  key += channel;
  const std::optional<std::string> entry = DebugDatabase::Instance().FindEntry(key);
  if (!entry) return std::nullopt;
  int level = 0;
  const char* end = entry->data() + entry->size();
  const auto [stop, error] = std::from_chars(entry->data(), end, level);
  if (error != std::errc() || stop != end) return std::nullopt;
  return level;
}

// A channel's own entry beats the wildcard, and within each the API beats the database. With "*"
// at 3 through the API and "trace.net" at 1 in the database, "net" gets 1. An explicit 0 therefore
// silences a channel despite a higher wildcard.
int ChannelVerbosity(std::string_view channel) {
  if (auto level = ApiLevel(channel)) return *level;
  if (auto level = DatabaseLevel(channel)) return *level;
  if (auto level = ApiLevel(kAllChannels)) return *level;
  return DatabaseLevel(kAllChannels).value_or(0);
}

void DefaultTraceSink(const TraceRecord& record) {
  std::string line = "[" + record.channel + "] " + UTF8ToStd8String(record.text);
  if (line.empty() || line.back() != '\n') line += '\n';
  std::fputs(line.c_str(), stderr);
}

// Returns a copy so that the sink runs unlocked and may itself trace or replace the sink. A
// replaced sink can thus still get a record from a thread that copied it earlier.
TraceSink CurrentSink() {
  std::lock_guard lock(sSinkMutex);
  return sSink;
}

}  // namespace

struct ScTraceCapture::State {
  mutable std::mutex mutex;
  std::vector<TraceRecord> records;
};

bool TraceEnabled(std::string_view channel, int level) {
  // Levels below 1 are refused even on a channel with high verbosity.
  return level >= 1 && level <= ChannelVerbosity(channel);
}

void Trace(int level, std::string_view channel, UTF8StringView text) {
  if (!TraceEnabled(channel, level)) return;
  TraceRecord record;
  record.level = level;
  record.channel = std::string(channel);
  record.text = UTF8String(text);
  record.threadId = static_cast<std::uint32_t>(::syscall(SYS_gettid));
  record.time = utility::GetSystemTimeTicks();
  const TraceSink sink = CurrentSink();
  if (sink) {
    sink(record);
  } else {
    DefaultTraceSink(record);
  }
}

void Trace(int level, std::string_view channel, std::string_view text) { Trace(level, channel, AsUTF8View(text)); }

// Both counts only grow, so their sum moves whenever either moves.
std::uint64_t TraceChangeCount() {
  return sLevelChangeCount.load(std::memory_order_acquire) + DebugDatabase::Instance().ChangeCount();
}

void SetTraceLevel(std::string_view channel, int level) {
  {
    std::lock_guard lock(sLevelsMutex);
    // A negative level removes the channel's setting, so the database or the wildcard decides
    // again; 0 is stored as a real setting.
    if (level < 0) {
      const auto found = sLevels.find(channel);
      if (found != sLevels.end()) sLevels.erase(found);
    } else {
      sLevels.insert_or_assign(std::string(channel), level);
    }
  }
  // Counted after the map has changed. The other way round, a TraceSite could cache the old level
  // under the new count and keep it.
  sLevelChangeCount.fetch_add(1, std::memory_order_acq_rel);
}

void ClearTraceLevels() {
  {
    std::lock_guard lock(sLevelsMutex);
    sLevels.clear();
  }
  sLevelChangeCount.fetch_add(1, std::memory_order_acq_rel);
}

TraceSink SetTraceSink(TraceSink sink) {
  std::lock_guard lock(sSinkMutex);
  TraceSink previous = std::move(sSink);
  sSink = std::move(sink);
  return previous;
}

// The sink shares ownership of the state, since another thread may still be calling it after the
// capture is destroyed.
ScTraceCapture::ScTraceCapture() : mState(std::make_shared<State>()) {
  mPrevious = SetTraceSink([state = mState](const TraceRecord& record) {
    std::lock_guard lock(state->mutex);
    state->records.push_back(record);
  });
}

// Puts back the sink found at construction, so nested captures must end in reverse order.
ScTraceCapture::~ScTraceCapture() { SetTraceSink(std::move(mPrevious)); }

std::vector<TraceRecord> ScTraceCapture::Records() const {
  std::lock_guard lock(mState->mutex);
  return mState->records;
}

std::size_t ScTraceCapture::Count() const {
  std::lock_guard lock(mState->mutex);
  return mState->records.size();
}

std::string ScTraceCapture::Text(std::string_view channel) const {
  std::lock_guard lock(mState->mutex);
  std::string text;
  for (const TraceRecord& record : mState->records) {
    if (channel.empty() || record.channel == channel) text += AsStringView(record.text);
  }
  return text;
}

bool TraceSite::Enabled(std::string_view channel, int level) {
  // The low bit holds the answer and the rest the change count plus one, so a cached 0 matches no
  // tag. At count 0 the tag is 2, stored as 3 when enabled; at count 1 the tag is 4 and the level
  // is looked up again.
  const std::uint64_t tag = (TraceChangeCount() + 1) << 1;
  const std::uint64_t cached = mCached.load(std::memory_order_acquire);
  if ((cached & ~std::uint64_t{1}) == tag) return (cached & 1) != 0;
  // A racing thread may store an older answer; its older tag makes the next question ask again.
  const bool enabled = TraceEnabled(channel, level);
  mCached.store(tag | (enabled ? 1 : 0), std::memory_order_release);
  return enabled;
}

}  // namespace zorvcore::debug
