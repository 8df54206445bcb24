// Windows: the sweep of the lock files that killed runs left, through the
// table of system_calls_win32.h.
#include <windows.h>

#include <string>

#include "platform/file_identity_win32.h"
#include "platform/files.h"
#include "platform/lock_name.h"
#include "platform/lock_sweep.h"
#include "platform/system_calls_win32.h"

void remove_stale_lock_files(const std::filesystem::path& own_lock) {
  const std::filesystem::path folder = folder_of(own_lock);
  const std::string own = own_lock.filename().string();
  WIN32_FIND_DATAW found{};
  const std::string pattern = std::string(lock_prefix) + "*" + lock_suffix;
  HANDLE search = system_calls.FindFirstFileW(system_path(folder / pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  constexpr DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  do {
    const std::filesystem::path name = found.cFileName;
    if ((found.dwFileAttributes & not_plain) != 0 || !is_lock_name(name.string()) ||
        name.string() == own) {
      continue;
    }
    // Opened with no sharing, as a live run holds its own: only a killed
    // run's opens, and it is deleted through the handle, never through a
    // link that the name might have become meanwhile.
    const std::filesystem::path path = system_path(folder / name);
    HANDLE stale = system_calls.CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (stale == INVALID_HANDLE_VALUE) continue;
    if (is_plain_file_at(stale, path) && names_of(stale) == 1) (void)delete_on_close(stale);
    (void)system_calls.CloseHandle(stale);
  } while (system_calls.FindNextFileW(search, &found) != 0);
  (void)system_calls.FindClose(search);
}
