/*
 * Answers whether an IPC broker executable is present on the machine, without starting it.
 * LocateIPCBroker tries two default paths built from the common-files folders, then the path
 * registered under the machine root key, and the first file that exists ends the search. Only the
 * registered path has its file name checked, since the default ones end in a fixed name.
 */
#include "zorvappsupport/desktop/IPCBrokerLocator.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <zorvcore/Folders.h>
#include <zorvcore/RegistryKey.h>

namespace zorvappsupport::desktop {

namespace {

constexpr const char* kCommonFiles32Variable = "CommonProgramFiles(x86)";
constexpr const char* kCommonFilesVariable = "CommonProgramFiles";
constexpr std::u16string_view kBrokerRelativePath = u"/Morvex/Morvex Desktop Common/Hubnest/MorvexIPCBroker.exe";
constexpr std::u16string_view kBrokerFileName = u"MorvexIPCBroker.exe";
constexpr const char* kBrokerKey = "SOFTWARE\\Morvex\\Tessor\\5.0";
constexpr const char* kBrokerValue = "MorvexIPCBroker";
// The registered path and its terminating zero must fit in this many UTF-16 units.
constexpr std::size_t kRegisteredPathUnits = 260;

bool PathExists(std::u16string_view path) {
  std::error_code error;
  // The error_code overload turns a failed lookup into false; converting the text can still throw,
  // which LocateIPCBroker's catch turns into its failure code.
  return std::filesystem::exists(std::filesystem::path(std::string(zorvcore::AsStringView(zorvcore::UTF16to8(path)))), error);
}

zorvcore::UTF16String RegisteredBrokerPath() {
  zorvcore::RegistryKey key;
  if (zorvcore::ResultFailed(key.Open(zorvcore::RegistryRootKey::kMachine, zorvcore::AsUTF8View(kBrokerKey)))) {
    return {};
  }
  zorvcore::UTF8String value;
  const bool read = zorvcore::ResultSucceeded(key.GetStringValue(zorvcore::AsUTF8View(kBrokerValue), value));
  key.Close();
  if (!read) return {};
  zorvcore::UTF16String path = zorvcore::UTF8to16(value);
  if (path.size() >= kRegisteredPathUnits) return {};  // would not fit with its terminating zero
  // The length test above counts the whole value, so 259 units is the longest accepted; without a
  // zero, find gives npos and substr keeps everything.
  return path.substr(0, path.find(u'\0'));
}

}  // namespace

zorvcore::UTF16String GetDefaultIPCBrokerPath(bool use32Bit) {
  const char* folder = std::getenv(use32Bit ? kCommonFiles32Variable : kCommonFilesVariable);
  zorvcore::UTF16String path =
      folder != nullptr ? zorvcore::Std8ToUTF16String(folder)
                        : zorvcore::Std8ToUTF16String(zorvcore::filesupport::commondirs::GetCommonFolderPath(
                                                          zorvcore::filesupport::commondirs::CommonFolder::kCommonFiles)
                                                          .string());
  path += kBrokerRelativePath;
  return path;
}

bool IsIPCBrokerPath(std::u16string_view path) {
  // Both separators are tried because a path may mix them: for C:\Tools/MorvexIPCBroker.exe the
  // backslash pass leaves Tools/MorvexIPCBroker.exe, and only the slash pass matches. The name is
  // compared case-sensitively, and a bare name without a separator gives false.
  for (const char16_t separator : {u'\\', u'/'}) {
    const auto last = path.rfind(separator);
    if (last != std::u16string_view::npos && path.substr(last + 1) == kBrokerFileName) return true;
  }
  return false;
}

std::int32_t LocateIPCBroker() {
  try {
    if (PathExists(GetDefaultIPCBrokerPath(true))) return kIPCBrokerFound;
    if (PathExists(GetDefaultIPCBrokerPath(false))) return kIPCBrokerFound;
    const zorvcore::UTF16String registered = RegisteredBrokerPath();
    if (!registered.empty() && IsIPCBrokerPath(registered) && PathExists(registered)) return kIPCBrokerFound;
    return kIPCBrokerNotFound;
  } catch (...) {
    return kIPCBrokerLookupFailed;
  }
}

}  // namespace zorvappsupport::desktop
