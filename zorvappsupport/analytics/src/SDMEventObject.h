#pragma once
// SDMEventObject: the script class "SDMEvent", through which script code builds one analytics event field by
// field and logs it.
//
// Contract:
// - The object owns its event record exclusively; it has none until the script constructor succeeds, and
//   every method answers true (doing nothing) while it has none. Running the constructor again replaces the
//   record; destroying the object destroys it, logging nothing.
// - Texts arrive as UTF-16 and reach the record as UTF-8. A logic error of the conversion or the record (the
//   record's format error above all) is raised as InternalErrorException with the error's message, and the
//   record keeps the state it had. A scope, key or event name holding a NUL is refused the same way (it would
//   otherwise be cut at the NUL and stored under another key).
// - "log" lends the record to SDMUsageLogger::LogEvent; the same record may be logged any number of times.
// - No lock of its own: one script thread uses an object at a time.

#include <zorvcore/Strings.h>
#include <zorvscripting/ScriptObject.h>

#include <memory>
#include <optional>

#include "zorvappsupport/analytics/SDMEvent.h"

namespace zorvappsupport::analytics::scripting {

class SDMEventObject : public zorvscripting::ScriptObject {
 public:
  SDMEventObject();
  ~SDMEventObject() override;

  // The definition body of "SDMEvent".
  static void DefineScriptObject();

  bool Construct(const zorvcore::UTF16String& workflow, const zorvcore::UTF16String& subcategory,
                 const zorvcore::UTF16String& type, const zorvcore::UTF16String& subtype);
  bool AddValue(const zorvcore::UTF16String& value, const std::optional<zorvcore::UTF16String>& privacy);
  bool AddSDMData(const zorvcore::UTF16String& scope, const zorvcore::UTF16String& key,
                  const zorvcore::UTF16String& value, const std::optional<zorvcore::UTF16String>& privacy);
  bool AddValueNone();
  bool AddSDMDataNone(const zorvcore::UTF16String& scope, const zorvcore::UTF16String& key);
  bool Log();

  // The record, or null before the constructor has succeeded.
  const SDMEvent* GetEvent() const { return mEvent.get(); }

 private:
  std::unique_ptr<SDMEvent> mEvent;
};

}  // namespace zorvappsupport::analytics::scripting
