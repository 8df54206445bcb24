// Windows: the lock file held with no sharing, its sweep and what it takes of
// the old file. Every call goes through the table of system_calls_win32.h.
#include "platform/lock_file_win32.h"

#include <cwctype>
#include <string>

#include "platform/errors_win32.h"
#include "platform/files.h"
#include "platform/system_calls_win32.h"
#include "platform/temporary_name.h"
#include "platform/text_mode_win32.h"

namespace {

// True for a plain file at path itself, as opened with
// FILE_FLAG_OPEN_REPARSE_POINT: not a folder, a device or a reparse point
// (a symbolic link, a junction, a cloud placeholder), and not read-only,
// which Windows would not have opened for writing (Wine does, for root).
// Wine opens the end of a Unix symbolic link even so, which then has
// another final name.
bool is_plain_file_at(HANDLE handle, const std::filesystem::path& path) {
  FILE_BASIC_INFO info{};
  if (system_calls.GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info) == 0) {
    return false;
  }
  constexpr DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                              FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_READONLY;
  if ((info.FileAttributes & not_plain) != 0) return false;
  wchar_t final_path[MAX_PATH * 2];
  const DWORD length = system_calls.GetFinalPathNameByHandleW(handle, final_path, MAX_PATH * 2,
                                                              FILE_NAME_NORMALIZED);
  // Some network redirectors give no final path; the attributes decide there.
  if (length == 0 || length >= MAX_PATH * 2) return true;
  const std::wstring final_name(final_path, length);
  const std::wstring name = path.filename().native();
  if (final_name.size() < name.size() + 1 ||
      final_name[final_name.size() - name.size() - 1] != L'\\') {
    return false;
  }
  for (std::size_t at = 0; at < name.size(); ++at) {
    if (std::towlower(final_name[final_name.size() - name.size() + at]) !=
        std::towlower(name[at])) {
      return false;
    }
  }
  return true;
}

// One try for the lock file at lock.path.
LockTry try_lock_file(TakenLock& lock) {
  lock.handle = system_calls.CreateFileW(
      lock.path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (lock.handle != INVALID_HANDLE_VALUE) {
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return LockTry::taken;
    // A killed run's: taken over as it is, and emptied.
    FILE_END_OF_FILE_INFO empty{};
    LockTry got = LockTry::stale;
    lock.error = ERROR_ALREADY_EXISTS;
    if (is_plain_file_at(lock.handle, lock.path)) {
      const bool emptied = system_calls.SetFileInformationByHandle(lock.handle, FileEndOfFileInfo,
                                                                   &empty, sizeof empty) != 0;
      if (emptied) return LockTry::taken;
      lock.error = last_error();
      got = LockTry::failed;
    }
    (void)system_calls.CloseHandle(lock.handle);
    lock.handle = INVALID_HANDLE_VALUE;
    return got;
  }
  lock.error = last_error();
  const ErrorClass error = classify(::GetLastError());
  if (error == ErrorClass::held) return LockTry::busy;
  if (error != ErrorClass::denied) return LockTry::failed;
  // Access denied, or a medium that is write-protected: a lock file whose
  // delete is pending (its attributes are refused too), one that has just
  // gone, or one that is there and not this run's to open: read-only, of
  // another user, or on a read-only medium.
  if (system_calls.GetFileAttributesW(lock.path.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return LockTry::stale;
  }
  const ErrorClass attributes = classify(::GetLastError());
  if (attributes == ErrorClass::missing) return LockTry::again;
  return attributes == ErrorClass::denied ? LockTry::pending : LockTry::failed;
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

// Deleted when closed: no other handle shares the delete.
void delete_on_close(HANDLE file) {
  FILE_DISPOSITION_INFO remove{TRUE};
  (void)system_calls.SetFileInformationByHandle(file, FileDispositionInfo, &remove, sizeof remove);
}

}  // namespace

TakenLock take_lock_file(const std::filesystem::path& file,
                         const std::function<void(WaitNotice)>& notice_wait) {
  TakenLock lock;
  lock.path = system_path(lock_file_of(file));
  lock.wait = wait_for_lock(
      [&lock] { return try_lock_file(lock); },
      [](int milliseconds) { system_calls.Sleep(static_cast<DWORD>(milliseconds)); }, notice_wait);
  return lock;
}

bool release_lock_file(const TakenLock& lock, bool renamed) {
  if (!renamed) delete_on_close(lock.handle);
  return system_calls.CloseHandle(lock.handle) != 0;
}

void remove_stale_lock_files(const std::filesystem::path& folder, const std::string& own) {
  WIN32_FIND_DATAW found{};
  const std::string pattern = std::string(temporary_prefix) + "*" + temporary_suffix;
  HANDLE search = system_calls.FindFirstFileW(system_path(folder / pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  constexpr DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  do {
    const std::filesystem::path name = found.cFileName;
    if ((found.dwFileAttributes & not_plain) != 0 || !is_temporary_name(name.string()) ||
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
    if (is_plain_file_at(stale, path)) delete_on_close(stale);
    (void)system_calls.CloseHandle(stale);
  } while (system_calls.FindNextFileW(search, &found) != 0);
  (void)system_calls.FindClose(search);
}

bool take_old_file(HANDLE old, bool append, const TakenLock& lock) {
  take_attributes(old, lock.handle);
  return !append || copy_content(old, lock.handle);
}
