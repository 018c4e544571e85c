/*
 * Fixes ThrottlingProcessor to Kind::kRead, so requests whose IsRead() is true share the limit
 * while writes pass straight to the next stage.
 */
#include "zorvnet/ThrottlingReadProcessor.h"

namespace zorvnet::http {

std::shared_ptr<ThrottlingReadProcessor> ThrottlingReadProcessor::Create(int limit,
                                                                         const std::shared_ptr<RequestProcessor>& next) {
  return std::shared_ptr<ThrottlingReadProcessor>(new ThrottlingReadProcessor(limit, next));
}

ThrottlingReadProcessor::ThrottlingReadProcessor(int limit, const std::shared_ptr<RequestProcessor>& next)
    : ThrottlingProcessor(Kind::kRead, limit, next) {}

}  // namespace zorvnet::http
