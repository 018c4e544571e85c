#pragma once
// The stage that limits how many PUT, PUTForm, POST, POSTForm, PATCH and DEL requests are under way behind it
// (ThrottlingProcessor).

#include <memory>

#include <zorvnet/ThrottlingProcessor.h>

namespace zorvnet::http {

class ThrottlingWriteProcessor : public ThrottlingProcessor {
 public:
  static std::shared_ptr<ThrottlingWriteProcessor> Create(int limit, const std::shared_ptr<RequestProcessor>& next);

 protected:
  ThrottlingWriteProcessor(int limit, const std::shared_ptr<RequestProcessor>& next);
};

}  // namespace zorvnet::http
