#include "zorvappsupport/analytics/AccountManagmentAPI.h"

#include <string>

#include <zorvnet/HTTPConstants.h>

namespace zorvappsupport::analytics {

zorvcore::ImmutableString ComposeURI(const zorvcore::ImmutableString& scheme, const zorvcore::ImmutableString& host,
                                     std::optional<std::uint32_t> port,
                                     const std::optional<zorvcore::ImmutableString>& path) {
  const std::string_view pathText = path ? zorvcore::AsStringView(path->AsUTF8View()) : std::string_view();
  std::string uri;
  uri.reserve(scheme.AsUTF8View().size() + host.AsUTF8View().size() + pathText.size() + 20);
  uri.append(zorvcore::AsStringView(scheme.AsUTF8View()));
  uri.append(zorvcore::AsStringView(zorvnet::kURI_SCHEME_SEPARATOR.AsUTF8View()));
  uri.append(zorvcore::AsStringView(host.AsUTF8View()));
  if (port) uri.append(":").append(std::to_string(*port));
  if (!pathText.empty()) {
    if (pathText.front() != '/') uri.push_back('/');
    uri.append(pathText);
  }
  return zorvcore::ImmutableString(uri);
}

}  // namespace zorvappsupport::analytics
