// The name listing of the download, with the folder fallback. See FileListing.h.
#include "updater/FileListing.h"

#include <exception>
#include <string_view>

#include "ftp/IdReplyRFC.h"

namespace updater {

namespace {

// An entry may come back as "name", "./name" or "folder/name".
std::string_view LastPathComponent(std::string_view entry) {
  const std::size_t slash = entry.rfind('/');
  return slash == std::string_view::npos ? entry : entry.substr(slash + 1);
}

// Whether the current folder's listing names `name`; false also when the
// server refuses that listing or the connection fails during it.
bool FolderHolds(ftp::TIdFTP& ftp, const std::string& name) {
  rtl::TStringList entries;
  try {
    ftp.ListDirectory(&entries, std::string(), false);
  } catch (const rtl::Exception&) {
    return false;
  }
  for (const std::string& entry : entries)
    if (LastPathComponent(entry) == name) return true;
  return false;
}

}  // namespace

void ListServerFile(ftp::TIdFTP& ftp, const std::string& name, rtl::TStringList& names) {
  std::exception_ptr refusal;
  try {
    ftp.ListDirectory(&names, name, false);
    return;
  } catch (const ftp::EIdReplyRFCError& e) {
    if (e.ErrorCode() / 100 != 5) throw;
    refusal = std::current_exception();
  }
  // The user is told why the file could not be listed, not why its folder could not.
  if (!FolderHolds(ftp, name)) std::rethrow_exception(refusal);
  names.Clear();
  names.Add(name);
}

}  // namespace updater
