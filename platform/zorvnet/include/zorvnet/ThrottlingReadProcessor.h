#pragma once
// The stage that limits how many GET, StreamingGET and HEAD requests are under way behind it (ThrottlingProcessor).

#include <memory>

#include <zorvnet/ThrottlingProcessor.h>

namespace zorvnet::http {

class ThrottlingReadProcessor : public ThrottlingProcessor {
 public:
  static std::shared_ptr<ThrottlingReadProcessor> Create(int limit, const std::shared_ptr<RequestProcessor>& next);

 protected:
  ThrottlingReadProcessor(int limit, const std::shared_ptr<RequestProcessor>& next);
};

}  // namespace zorvnet::http
