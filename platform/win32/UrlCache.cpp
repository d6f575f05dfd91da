// Emptying the current user's WinINet URL cache, entry by entry (wide calls:
// an address may hold any character).
#include "platform/UrlCache.h"

#include <windows.h>
#include <wininet.h>

#include <vector>

namespace platform {
namespace {

// A record buffer of `size` bytes with its size in the first field, as the
// enumeration calls want it; empty when the size is 0.
std::vector<unsigned char> RecordBuffer(DWORD size) {
  std::vector<unsigned char> buffer(size);
  if (size >= sizeof(DWORD)) *reinterpret_cast<DWORD*>(buffer.data()) = size;
  return buffer;
}

INTERNET_CACHE_ENTRY_INFOW* Record(std::vector<unsigned char>& buffer) {
  return buffer.empty() ? nullptr : reinterpret_cast<INTERNET_CACHE_ENTRY_INFOW*>(buffer.data());
}

}  // namespace

void PurgeUrlCache() {
  DWORD size = 0;
  ::FindFirstUrlCacheEntryW(nullptr, nullptr, &size);
  std::vector<unsigned char> buffer = RecordBuffer(size);
  HANDLE enumeration = ::FindFirstUrlCacheEntryW(nullptr, Record(buffer), &size);
  if (enumeration != nullptr) {
    // Each round asks for the next record's size first, so no entry is skipped for
    // want of room; an empty cache or any refusal ends the loop.
    for (int guard = 0; guard < 1000000; ++guard) {
      INTERNET_CACHE_ENTRY_INFOW* record = Record(buffer);
      if (record != nullptr && record->lpszSourceUrlName != nullptr)
        ::DeleteUrlCacheEntryW(record->lpszSourceUrlName);
      size = 0;
      ::FindNextUrlCacheEntryW(enumeration, nullptr, &size);
      buffer = RecordBuffer(size);
      if (!::FindNextUrlCacheEntryW(enumeration, Record(buffer), &size)) break;
    }
  }
  ::FindCloseUrlCache(enumeration);
}

}  // namespace platform
