// Windows: the lock file, which is also where a file's new content is
// written, the sweep of killed runs' temporary files, and the attributes a
// replaced file keeps. Every call goes through the table of
// system_calls_win32.h.
#include "platform/temporary_file_win32.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/errors_win32.h"
#include "platform/file_commit_system.h"
#include "platform/files.h"
#include "platform/system_calls_win32.h"
#include "platform/temporary_name.h"
#include "platform/text_mode_win32.h"

namespace {

// Names differ on Windows only in more than case: the lock's name is derived
// from the name in capitals (FNV-1a over its UTF-16 units).
std::uint32_t name_key(const std::filesystem::path& file) {
  std::wstring name = file.filename().native();
  if (!name.empty()) {
    (void)::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.c_str(),
                          static_cast<int>(name.size()), &name[0], static_cast<int>(name.size()),
                          nullptr, nullptr, 0);
  }
  std::uint32_t key = 2166136261u;
  for (const wchar_t unit : name) {
    key = (key ^ static_cast<std::uint32_t>(unit)) * 16777619u;
  }
  return key;
}

// Calls visit with the path of every file in folder whose name is of the
// program's own form with suffix, as accepts tells, and with its last write.
template <typename Accepts, typename Visit>
void for_each_own_file(const std::filesystem::path& folder, const char* suffix, Accepts accepts,
                       Visit visit) {
  WIN32_FIND_DATAW found{};
  const std::string pattern = std::string(temporary_prefix) + "*" + suffix;
  HANDLE search = system_calls.FindFirstFileW(system_path(folder / pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        accepts(std::filesystem::path(found.cFileName).string())) {
      visit(system_path(folder / found.cFileName), found.ftLastWriteTime);
    }
  } while (system_calls.FindNextFileW(search, &found) != 0);
  (void)system_calls.FindClose(search);
}

// Copies the old content, from a file opened at its start.
bool copy_content(HANDLE from, HANDLE to) {
  char buffer[1 << 16];
  for (;;) {
    DWORD got = 0;
    if (system_calls.ReadFile(from, buffer, sizeof buffer, &got, nullptr) == 0) return false;
    if (got == 0) return true;
    if (!write_all(to, buffer, got)) return false;
  }
}

// The old file's own attributes and its creation time for the new one:
// archive, hidden, system and not-content-indexed. The other attributes
// describe the old file's storage (a reparse point, compression, encryption,
// OneDrive's pinned and offline states) and are the system's to set, not the
// program's to copy.
void take_attributes(HANDLE from, HANDLE to) {
  FILE_BASIC_INFO old{};
  if (system_calls.GetFileInformationByHandleEx(from, FileBasicInfo, &old, sizeof old) == 0) {
    return;
  }
  constexpr DWORD kept_attributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                    FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO kept{};  // times of zero stay as they are
  kept.CreationTime = old.CreationTime;
  kept.FileAttributes = old.FileAttributes & kept_attributes;
  if (kept.FileAttributes == 0) kept.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  (void)system_calls.SetFileInformationByHandle(to, FileBasicInfo, &kept, sizeof kept);
}

}  // namespace

void remove_stale_temporaries(const std::filesystem::path& folder) {
  for_each_own_file(folder, temporary_suffix, is_temporary_name,
                    [](const std::filesystem::path& file, FILETIME) {
                      (void)system_calls.DeleteFileW(file.c_str());
                    });
}

HANDLE take_lock_file(const std::filesystem::path& file, const std::function<void()>& notice_wait) {
  const std::filesystem::path lock =
      system_path(file.parent_path() / temporary_name_for(name_key(file)));
  HANDLE taken = INVALID_HANDLE_VALUE;
  const bool got = wait_for_lock(
      [&] {
        // A second creation follows a stale file's removal at once.
        for (int stale = 0; stale < 2; ++stale) {
          taken = system_calls.CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                           FILE_SHARE_READ, nullptr, CREATE_NEW,
                                           FILE_ATTRIBUTE_NORMAL, nullptr);
          if (taken != INVALID_HANDLE_VALUE) return LockTry::taken;
          if (::GetLastError() != ERROR_FILE_EXISTS) return LockTry::failed;
          if (system_calls.DeleteFileW(lock.c_str()) == 0) break;
        }
        const DWORD error = ::GetLastError();
        // Held by a live run, or deleted by another and gone in a moment.
        return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
                       error == ERROR_FILE_EXISTS || is_missing(error)
                   ? LockTry::busy
                   : LockTry::failed;
      },
      [](int milliseconds) { system_calls.Sleep(static_cast<DWORD>(milliseconds)); }, notice_wait);
  return got ? taken : INVALID_HANDLE_VALUE;
}

bool release_lock_file(HANDLE lock_file, bool renamed) {
  if (!renamed) {
    // Deleted when closed: no other handle shares the delete.
    FILE_DISPOSITION_INFO remove{TRUE};
    (void)system_calls.SetFileInformationByHandle(lock_file, FileDispositionInfo, &remove,
                                                  sizeof remove);
  }
  return system_calls.CloseHandle(lock_file) != 0;
}

bool take_old_file(HANDLE old, bool append, HANDLE lock_file) {
  take_attributes(old, lock_file);
  return !append || copy_content(old, lock_file);
}

std::vector<std::filesystem::path> backups_in(const std::filesystem::path& folder) {
  std::vector<std::pair<ULONGLONG, std::filesystem::path>> found;
  for_each_own_file(
      folder, backup_suffix, is_backup_name,
      [&found](const std::filesystem::path& file, FILETIME written) {
        found.emplace_back(
            static_cast<ULONGLONG>(written.dwHighDateTime) << 32 | written.dwLowDateTime, file);
      });
  std::sort(found.begin(), found.end(),
            [](const auto& one, const auto& other) { return one.first > other.first; });
  std::vector<std::filesystem::path> backups;
  for (const auto& backup : found) backups.push_back(backup.second);
  return backups;
}
