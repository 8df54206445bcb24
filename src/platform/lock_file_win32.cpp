// Windows: the lock file held with no sharing, its sweep and what it takes of
// the old file. Every call goes through the table of system_calls_win32.h.
#include "platform/lock_file_win32.h"

#include <cstring>
#include <cwctype>
#include <optional>
#include <string>

#include "platform/errors_win32.h"
#include "platform/files.h"
#include "platform/lock_name.h"
#include "platform/move_into_place_win32.h"
#include "platform/system_calls_win32.h"
#include "platform/text_mode_win32.h"

namespace {

// Whether the final name of an open file ends with the last part of path:
// none where the system gives no final name (some network redirectors).
std::optional<bool> final_name_ends_with(HANDLE handle, const std::filesystem::path& path) {
  wchar_t final_path[MAX_PATH * 2];
  const DWORD length = system_calls.GetFinalPathNameByHandleW(handle, final_path, MAX_PATH * 2,
                                                              FILE_NAME_NORMALIZED);
  if (length == 0 || length >= MAX_PATH * 2) return std::nullopt;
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

// True for a plain file at path itself, as opened with
// FILE_FLAG_OPEN_REPARSE_POINT: not a folder, a device or a reparse point
// (a symbolic link, a junction, a cloud placeholder), and not read-only,
// which Windows would not have opened for writing (Wine does, for root).
// Wine opens the end of a Unix symbolic link even so, which then has
// another final name; where there is no final name, the attributes decide.
bool is_plain_file_at(HANDLE handle, const std::filesystem::path& path) {
  FILE_BASIC_INFO info{};
  if (system_calls.GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info) == 0) {
    return false;
  }
  constexpr DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                              FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_READONLY;
  if ((info.FileAttributes & not_plain) != 0) return false;
  return final_name_ends_with(handle, path).value_or(true);
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What a path holds now, compared with an open file: by the volume's serial
// number and the file's ID, which a rename keeps.
enum class PathHolds { same_file, other_file, nothing, unknown };

PathHolds what_path_holds(HANDLE opened, const std::filesystem::path& path) {
  FILE_ID_INFO ours{};
  if (system_calls.GetFileInformationByHandleEx(opened, FileIdInfo, &ours, sizeof ours) == 0) {
    return PathHolds::unknown;
  }
  // An open for its attributes alone, which no holder's sharing refuses.
  HANDLE there = system_calls.CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (there == INVALID_HANDLE_VALUE) {
    return is_missing(::GetLastError()) ? PathHolds::nothing : PathHolds::unknown;
  }
  FILE_ID_INFO theirs{};
  const bool known =
      system_calls.GetFileInformationByHandleEx(there, FileIdInfo, &theirs, sizeof theirs) != 0;
  (void)system_calls.CloseHandle(there);
  if (!known) return PathHolds::unknown;
  const bool same = ours.VolumeSerialNumber == theirs.VolumeSerialNumber &&
                    std::memcmp(&ours.FileId, &theirs.FileId, sizeof ours.FileId) == 0;
  return same ? PathHolds::same_file : PathHolds::other_file;
}

// The number of names of an open file, or 0 when it cannot be learnt.
DWORD names_of(HANDLE opened) {
  FILE_STANDARD_INFO info{};
  if (system_calls.GetFileInformationByHandleEx(opened, FileStandardInfo, &info, sizeof info) ==
      0) {
    return 0;
  }
  return info.NumberOfLinks;
}

// Deleted when closed: no other handle shares the delete. False when
// refused (a file that this user may not delete, a read-only medium).
bool delete_on_close(HANDLE file) {
  FILE_DISPOSITION_INFO remove{TRUE};
  return system_calls.SetFileInformationByHandle(file, FileDispositionInfo, &remove,
                                                 sizeof remove) != 0;
}

// The lock file that was there: opened with no sharing, it opens only where
// no run holds it, so a live run's is waited for. A killed run's is deleted
// through that handle where it is a plain file at the lock's name with one
// name, or a second name of the file itself, and the next try makes a
// fresh one.
LockTry clear_lock_left(HeldLockFile& lock, const std::filesystem::path& file) {
  HANDLE left =
      system_calls.CreateFileW(lock.path.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (left == INVALID_HANDLE_VALUE) {
    lock.error = last_error();
    const DWORD error = ::GetLastError();
    if (held_elsewhere(error)) return LockTry::busy;
    if (is_missing(error)) return LockTry::again;
    // Access denied: its delete is pending, or this user may not delete it
    // (another user's, a folder, a read-only medium).
    if (classify(error) == ErrorClass::denied) {
      return delete_pending(error, lock.path) ? LockTry::pending : LockTry::stale;
    }
    return LockTry::failed;
  }
  LockTry got = LockTry::stale;
  lock.error = ERROR_ALREADY_EXISTS;
  if (is_plain_file_at(left, lock.path)) {
    const DWORD names = names_of(left);
    if (names == 1 || (names > 1 && what_path_holds(left, file) == PathHolds::same_file)) {
      if (delete_on_close(left)) {
        got = LockTry::again;
      } else {
        lock.error = last_error();
        got = classify(::GetLastError()) == ErrorClass::denied ? LockTry::stale : LockTry::failed;
      }
    } else if (names == 0) {
      lock.error = last_error();
      got = LockTry::failed;
    }
  }
  (void)system_calls.CloseHandle(left);
  return got;
}

// One try for the lock file at lock.path: a new file of this run's own.
LockTry try_lock_file(HeldLockFile& lock, const std::filesystem::path& file) {
  lock.handle = system_calls.CreateFileW(
      lock.path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (lock.handle != INVALID_HANDLE_VALUE) return LockTry::taken;
  lock.error = last_error();
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
    return clear_lock_left(lock, file);
  }
  if (held_elsewhere(error)) return LockTry::busy;
  if (classify(error) != ErrorClass::denied) return LockTry::failed;
  // Access denied, or a medium that is write-protected: a lock file whose
  // delete is pending, one that is there and not this run's to replace, or
  // one that has just gone.
  if (delete_pending(error, lock.path)) return LockTry::pending;
  if (system_calls.GetFileAttributesW(lock.path.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return clear_lock_left(lock, file);
  }
  return is_missing(::GetLastError()) ? LockTry::again : LockTry::failed;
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

HeldLockFile take_lock_file(const std::filesystem::path& file,
                            const std::function<void(WaitNotice)>& notice_wait) {
  HeldLockFile lock;
  lock.path = system_path(lock_file_of(file));
  lock.wait = wait_for_lock(
      [&] { return try_lock_file(lock, file); },
      [](int milliseconds) { system_calls.Sleep(static_cast<DWORD>(milliseconds)); },
      [] { return static_cast<long long>(system_calls.GetTickCount64()); }, notice_wait);
  return lock;
}

namespace {

// True when file holds the lock's own file now, as after a rename: by the
// file IDs or, where they cannot be learnt, by the handle's final name.
bool lock_file_is_at(const HeldLockFile& lock, const std::filesystem::path& file) {
  const PathHolds holds = what_path_holds(lock.handle, file);
  if (holds != PathHolds::unknown) return holds == PathHolds::same_file;
  return final_name_ends_with(lock.handle, file).value_or(false);
}

}  // namespace

CommitResult commit_lock_file(const HeldLockFile& lock, const std::filesystem::path& file,
                              bool replace) {
  CommitResult moved = move_into_place(lock.handle, file, replace);
  if (moved.outcome != CommitOutcome::done && lock_file_is_at(lock, file)) moved = done_step();
  if (moved.outcome == CommitOutcome::done) (void)system_calls.CloseHandle(lock.handle);
  return moved;
}

void rollback_lock_file(const HeldLockFile& lock, const std::filesystem::path& file) {
  // A rename that answered a failure may have been carried out: a handle
  // that file holds now is the new file and is never deleted.
  if (!lock_file_is_at(lock, file)) (void)delete_on_close(lock.handle);
  (void)system_calls.CloseHandle(lock.handle);
}

void remove_stale_lock_files(const std::filesystem::path& folder, const std::string& own) {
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

bool take_old_file(HANDLE old, bool append, const HeldLockFile& lock) {
  take_attributes(old, lock.handle);
  return !append || copy_content(old, lock.handle);
}
