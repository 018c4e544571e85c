/*
 * Keeps one process-wide flag, false until set; relaxed ordering makes its reads and writes atomic
 * but orders no other data.
 */
#include "zorvappsupport/cloudservice/StagingEnvironment.h"

#include <atomic>

namespace zorvappsupport::cloudservice {
namespace {
std::atomic<bool> sIsStagingEnvironment{false};
}  // namespace

bool GetIsStagingEnvironment() { return sIsStagingEnvironment.load(std::memory_order_relaxed); }

void SetIsStagingEnvironment(bool staging) { sIsStagingEnvironment.store(staging, std::memory_order_relaxed); }

}  // namespace zorvappsupport::cloudservice
