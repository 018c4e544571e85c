#pragma once
// How a build is labelled in analytics ("event.build"). The host picks it once; other callers pass
// kUseAutomaticLabelling. Any value other than kIfStableRelease is labelled "prerelease".

#include <cstdint>

namespace zorvappsupport::analytics {

enum SDMProverbialBit : std::uint32_t {
  kUseAutomaticLabelling = 0,
  kIfStablePrerelease = 1,
  kIfStableRelease = 2,
};

}  // namespace zorvappsupport::analytics
