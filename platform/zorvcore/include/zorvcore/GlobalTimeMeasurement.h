#pragma once
// GlobalTimeMeasurement: named marks on the process's time line ("StartupTime" and the like), for telemetry
// around launch. Each mark records the milliseconds since the process was created, on the process clock.
//
// Contract:
// - Thread-safe; a mark is recorded and traced on the calling thread (channel "GlobalTimeMeasurement", level
//   5, as "<name>: <note> at <ms> ms").
// - The milliseconds are 0 when the creation time cannot be read or the clock reads earlier than it; the mark
//   is recorded all the same.
// - At most kMaxMarks are kept: past that the oldest is dropped (and counted), so a caller in a loop cannot
//   grow the table without bound.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorvcore::utility {

class GlobalTimeMeasurement {
 public:
  struct Mark {
    std::string name;
    std::string note;
    std::uint64_t milliseconds = 0;  // since the process was created
  };
  static constexpr std::size_t kMaxMarks = 4096;

  // Records and traces a mark of measurement `name`; returns its milliseconds.
  static std::uint64_t IntermediateMeasurementWithLogging(std::string_view name, std::string_view note);

  // The marks kept, oldest first; with a name, only that measurement's.
  static std::vector<Mark> GetMarks();
  static std::vector<Mark> GetMarks(std::string_view name);
  // Marks dropped since the start (or the last clear) because the table was full.
  static std::uint64_t DroppedMarkCount();
  // Test control: forgets every mark.
  static void ClearMarks();
};

}  // namespace zorvcore::utility
