/*
 * Builds a throttling stage fixed to the write kind; Create passes the limit and the next
 * processor through the constructor unchanged to ThrottlingProcessor.
 */
#include "zorvnet/ThrottlingWriteProcessor.h"

namespace zorvnet::http {

std::shared_ptr<ThrottlingWriteProcessor> ThrottlingWriteProcessor::Create(
    int limit, const std::shared_ptr<RequestProcessor>& next) {
  return std::shared_ptr<ThrottlingWriteProcessor>(new ThrottlingWriteProcessor(limit, next));
}

ThrottlingWriteProcessor::ThrottlingWriteProcessor(int limit, const std::shared_ptr<RequestProcessor>& next)
    : ThrottlingProcessor(Kind::kWrite, limit, next) {}

}  // namespace zorvnet::http
