#pragma once
// The signed-in cloud identity (e-mail and user id) and the identity service's device id, both read from the
// user record that the host registered (LicenseInfo).

#include <zorvcore/ImmutableString.h>
#include <zorvcore/Strings.h>

#include "zorvappsupport/Export.h"

namespace zorvappsupport::cloudservice {

struct ZORVAPPSUPPORT_API CirraneIdentity {
  CirraneIdentity();
  CirraneIdentity(const CirraneIdentity&);
  CirraneIdentity(CirraneIdentity&&) noexcept;
  CirraneIdentity& operator=(const CirraneIdentity&);
  CirraneIdentity& operator=(CirraneIdentity&&) noexcept;
  ~CirraneIdentity();

  bool operator==(const CirraneIdentity& other) const;
  // True when both members are empty.
  bool IsEmpty() const;
  // True when both members are non-empty.
  bool IsValid() const;

  zorvcore::ImmutableString mUserEmail;
  zorvcore::ImmutableString mUserGUID;
};

// The identity of the registered record; empty when none is registered.
ZORVAPPSUPPORT_API CirraneIdentity GetCirraneIdentity();

// The registered record's device id; empty when none is registered (and, after an assertion, when the
// registered record has none).
ZORVAPPSUPPORT_API zorvcore::UTF8String GetQISDeviceID();

}  // namespace zorvappsupport::cloudservice
