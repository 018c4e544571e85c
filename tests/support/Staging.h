#pragma once
// Sets the process's staging switch for one scope and restores it afterwards. A test that includes this links
// the library's objects.

#include "zorvappsupport/cloudservice/StagingEnvironment.h"

namespace zorvtest {

class ScStaging {
 public:
  explicit ScStaging(bool staging) : mPrevious(zorvappsupport::cloudservice::GetIsStagingEnvironment()) {
    zorvappsupport::cloudservice::SetIsStagingEnvironment(staging);
  }
  ~ScStaging() { zorvappsupport::cloudservice::SetIsStagingEnvironment(mPrevious); }
  ScStaging(const ScStaging&) = delete;
  ScStaging& operator=(const ScStaging&) = delete;

 private:
  bool mPrevious;
};

}  // namespace zorvtest
