/*
 * Records named points in time, measured in milliseconds since the process was created, in a
 * bounded table shared by the whole process. A measurement takes its time first, then stores the
 * mark under the table's mutex, and traces it after the lock is released. Readers get copies, so
 * they can go through the marks without holding up new ones.
 */
#include "zorvcore/GlobalTimeMeasurement.h"

#include <deque>
#include <mutex>

#include "zorvcore/Clock.h"
#include "zorvcore/ProcessInfo.h"
#include "zorvcore/Trace.h"

namespace zorvcore::utility {
namespace {

struct MarkTable {
  std::mutex mutex;
  std::deque<GlobalTimeMeasurement::Mark> marks;
  std::uint64_t dropped = 0;
};

MarkTable& Table() {
  static MarkTable* const table = new MarkTable;  // never destroyed: marks may be made during exit
  return *table;
}

std::uint64_t MillisecondsSinceCreation() {
  const auto created = process::GetProcessCreationTime();
  const SystemTicks now = GetSystemTimeTicks();
  // An unknown creation time, or a clock reading before it, gives 0 and keeps the unsigned
  // difference from wrapping.
  if (!created || now < *created) return 0;
  // 10,000 ticks make a millisecond and the rest is cut off: 25,000 ticks give 2.
  return static_cast<std::uint64_t>(now - *created) / 10'000;
}

}  // namespace

std::uint64_t GlobalTimeMeasurement::IntermediateMeasurementWithLogging(std::string_view name, std::string_view note) {
  const std::uint64_t milliseconds = MillisecondsSinceCreation();
  {
    MarkTable& table = Table();
    std::lock_guard lock(table.mutex);
    // When the table is full the oldest mark makes room and is counted in `dropped`.
    if (table.marks.size() == kMaxMarks) {
      table.marks.pop_front();
      ++table.dropped;
    }
    table.marks.push_back(Mark{std::string(name), std::string(note), milliseconds});
  }
  ZORV_TRACE(5, "GlobalTimeMeasurement", name << ": " << note << " at " << milliseconds << " ms\r\n");
  return milliseconds;
}

std::vector<GlobalTimeMeasurement::Mark> GlobalTimeMeasurement::GetMarks() {
  MarkTable& table = Table();
  std::lock_guard lock(table.mutex);
  return {table.marks.begin(), table.marks.end()};
}

std::vector<GlobalTimeMeasurement::Mark> GlobalTimeMeasurement::GetMarks(std::string_view name) {
  std::vector<Mark> marks = GetMarks();
  std::erase_if(marks, [name](const Mark& mark) { return mark.name != name; });
  return marks;
}

std::uint64_t GlobalTimeMeasurement::DroppedMarkCount() {
  MarkTable& table = Table();
  std::lock_guard lock(table.mutex);
  return table.dropped;
}

void GlobalTimeMeasurement::ClearMarks() {
  MarkTable& table = Table();
  std::lock_guard lock(table.mutex);
  table.marks.clear();
  table.dropped = 0;
}

}  // namespace zorvcore::utility
