// Windows: the lock file made, held with no sharing, renamed into place by
// its handle or rolled back. Every call goes through the table of
// system_calls_win32.h.
#include "platform/lock_file_win32.h"

#include <cstring>
#include <optional>
#include <string>

#include "platform/errors_win32.h"
#include "platform/file_identity_win32.h"
#include "platform/files.h"
#include "platform/lock_name.h"
#include "platform/system_calls_win32.h"

namespace {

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

// FileRenameInfoEx, which MinGW's headers declare only for a later target.
constexpr auto file_rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Renames the open file to target, atomically, by its handle: first with
// POSIX semantics, which replace a file that others hold open with delete
// sharing (Windows 10 and later on NTFS), then the classic way, which
// replaces only a file that no one holds open (FAT32, exFAT, network shares,
// Wine). The error of the last try, or ERROR_SUCCESS when renamed.
DWORD rename_open_file(HANDLE file, const std::filesystem::path& target, bool replace) {
  const std::wstring& name = target.native();
  std::string buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t), '\0');
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(&buffer[0]);
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, name.c_str(), info->FileNameLength);
  const auto size = static_cast<DWORD>(buffer.size());
  info->Flags =
      FILE_RENAME_FLAG_POSIX_SEMANTICS | (replace ? FILE_RENAME_FLAG_REPLACE_IF_EXISTS : 0);
  if (system_calls.SetFileInformationByHandle(file, file_rename_info_ex, info, size) != 0) {
    return ERROR_SUCCESS;
  }
  // Refused as unsupported, denied or held, the rename is made the classic
  // way, which FAT32, exFAT, older Windows and Wine take; any other error
  // stands.
  const DWORD error = ::GetLastError();
  if (classify(error) == ErrorClass::other || classify(error) == ErrorClass::missing) return error;
  info->Flags = 0;
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  if (system_calls.SetFileInformationByHandle(file, FileRenameInfo, info, size) != 0) {
    return ERROR_SUCCESS;
  }
  return ::GetLastError();
}

// Renames the lock file, open as handle with delete access, to file.
// Without replace it is put only where no file is (file_exists when one
// is). With replace it takes the place of the file there: done, or failed
// with the old file as it was (held when another program held it open for
// the whole second). The cause is the last rename's error.
CommitResult move_into_place(HANDLE handle, const std::filesystem::path& file, bool replace) {
  const DWORD error = retry_while_held([&] { return rename_open_file(handle, file, replace); },
                                       [&](DWORD last) { return replace && held_at_rename(last); });
  if (error == ERROR_SUCCESS) return done_step();
  const CommitCause cause{CommitStep::rename, static_cast<int>(error)};
  if (!replace) {
    const bool exists = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
    return commit_ended(exists ? CommitOutcome::file_exists : CommitOutcome::failed, cause);
  }
  return commit_ended(held_at_rename(error) ? CommitOutcome::held : CommitOutcome::failed, cause);
}

// True when file holds the lock's own file now, as after a rename: by the
// file IDs or, where they cannot be learnt, by the handle's final name.
bool lock_file_is_at(const HeldLockFile& lock, const std::filesystem::path& file) {
  const PathHolds holds = what_path_holds(lock.handle, file);
  if (holds != PathHolds::unknown) return holds == PathHolds::same_file;
  return final_name_ends_with(lock.handle, file).value_or(false);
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
