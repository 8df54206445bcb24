// Windows: a file's new content is written into a temporary file of a name
// that every run derives alike from the file's own name, and renamed into
// place in one call. Made with CREATE_NEW and held without delete sharing,
// that temporary file is also the lock over every change of the file, as
// git's lockfile is: in every logon session and over a network share, and
// without holding the file itself open, which a rename on FAT32, exFAT or a
// share could not replace. Every call goes through the table of
// system_calls_win32.h.
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors_win32.h"
#include "platform/file_commit.h"
#include "platform/file_commit_system.h"
#include "platform/files.h"
#include "platform/move_into_place_win32.h"
#include "platform/system_calls_win32.h"
#include "platform/temporary_file_win32.h"
#include "platform/text_mode_win32.h"

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A file opened, or the error of the last try.
struct OpenedFile {
  HANDLE handle;
  DWORD error;
};

// The old file, opened for reading with all sharing. Another program that
// holds it without sharing, or a delete still pending on it (access denied
// while its attributes cannot be read either), may let go in a moment.
OpenedFile open_old(const std::filesystem::path& file) {
  return retry_while_held(
      [&] {
        HANDLE old = system_calls.CreateFileW(file.c_str(), GENERIC_READ, share_all, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        return OpenedFile{old, old == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS};
      },
      [&](const OpenedFile& opened) {
        if (opened.handle != INVALID_HANDLE_VALUE) return false;
        const bool pending =
            opened.error == ERROR_ACCESS_DENIED &&
            system_calls.GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES;
        return held_elsewhere(opened.error) || pending;
      });
}

// What a failed open of a file that is there comes to.
CommitOutcome not_opened(DWORD error) {
  return held_elsewhere(error) ? CommitOutcome::held : CommitOutcome::failed;
}

// The end of the chain of links at file, where the new content goes so that
// the links stay links: the final path of the file opened through them, or
// file itself when it is no link or cannot be resolved.
std::filesystem::path end_of_links(HANDLE opened, const std::filesystem::path& file) {
  std::wstring final_path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = system_calls.GetFinalPathNameByHandleW(
        opened, &final_path[0], static_cast<DWORD>(final_path.size()), FILE_NAME_NORMALIZED);
    if (length == 0) return file;
    if (length < final_path.size()) {
      final_path.resize(length);
      return system_path(final_path);
    }
    final_path.resize(length + 1);
  }
}

// What the look at the path before the lock found: the file that the
// content goes to, or the end of the attempt.
struct LookedAt {
  std::filesystem::path file;
  std::optional<CommitOutcome> stop;
};

// The path as this run finds it before it takes the lock: a report there is
// followed through its links, and a read-only one is refused before
// anything is made beside it.
LookedAt look_at_path(const std::filesystem::path& named, CommitMode mode) {
  const OpenedFile old = open_old(named);
  if (old.handle == INVALID_HANDLE_VALUE) {
    if (is_missing(old.error)) return LookedAt{named, std::nullopt};
    return LookedAt{named, not_opened(old.error)};
  }
  LookedAt looked{end_of_links(old.handle, named), std::nullopt};
  (void)system_calls.CloseHandle(old.handle);
  if (mode == CommitMode::create) {
    looked.stop = CommitOutcome::file_exists;
  } else {
    const DWORD attributes = system_calls.GetFileAttributesW(looked.file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      looked.stop = CommitOutcome::failed;
    }
  }
  return looked;
}

// The report's content through the lock file: under that lock the file at
// the path stays as it is found, since every change by this program holds
// it. The old file, if any, is open as old and is closed here before the
// rename, which on FAT32, exFAT and shares cannot replace an open file.
CommitOutcome write_through_lock_file(const std::string& data, const std::filesystem::path& file,
                                      HANDLE lock_file, HANDLE old, CommitMode mode) {
  bool written = true;
  if (old != INVALID_HANDLE_VALUE) {
    written = take_old_file(old, mode == CommitMode::append, lock_file);
    (void)system_calls.CloseHandle(old);
  }
  written = written && write_text_mode(lock_file, data.data(), data.size());
  // The new content is on the disk before it has the name.
  written = written && system_calls.FlushFileBuffers(lock_file) != 0;
  if (!written) return CommitOutcome::failed;
  return move_into_place(lock_file, file, old != INVALID_HANDLE_VALUE);
}

// Under the lock file, the file at the path is opened afresh: what is there
// now is what this run writes over.
CommitOutcome commit_under_lock(const std::string& data, const std::filesystem::path& file,
                                CommitMode mode, const std::function<void()>& notice_wait) {
  HANDLE lock_file = take_lock_file(file, notice_wait);
  if (lock_file == INVALID_HANDLE_VALUE) return CommitOutcome::failed;
  const OpenedFile old = open_old(file);
  CommitOutcome outcome = CommitOutcome::failed;
  if (old.handle == INVALID_HANDLE_VALUE && !is_missing(old.error)) {
    outcome = not_opened(old.error);
  } else if (old.handle != INVALID_HANDLE_VALUE && mode == CommitMode::create) {
    (void)system_calls.CloseHandle(old.handle);
    outcome = CommitOutcome::file_exists;
  } else {
    outcome = write_through_lock_file(data, file, lock_file, old.handle, mode);
  }
  // The handle is the report's once renamed; closing it lets other runs on.
  const bool renamed = outcome == CommitOutcome::done;
  if (!release_lock_file(lock_file, renamed) && renamed) outcome = CommitOutcome::failed;
  return outcome;
}

}  // namespace

CommitTry commit_once(const std::string& data, const std::filesystem::path& named, CommitMode mode,
                      const std::function<void()>& notice_wait) {
  const LookedAt looked = look_at_path(named, mode);
  if (looked.stop) return CommitTry{*looked.stop, false};
  remove_stale_temporaries(looked.file.parent_path());
  const CommitOutcome outcome = commit_under_lock(data, looked.file, mode, notice_wait);
  // A file appeared where none was: it is met again, under the lock.
  return CommitTry{outcome, outcome == CommitOutcome::file_exists && mode != CommitMode::create};
}

void restore_lost_report(const std::filesystem::path& report) {
  const std::filesystem::path file = system_path(report);
  const std::vector<std::filesystem::path> backups = backups_in(file.parent_path());
  if (backups.empty()) return;
  HANDLE lock_file = take_lock_file(file, {});
  if (lock_file == INVALID_HANDLE_VALUE) return;
  // The newest backup is the report that was moved aside last; a report at
  // its name makes every backup a stale copy.
  if (system_calls.GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES &&
      is_missing(::GetLastError())) {
    (void)system_calls.MoveFileExW(backups.front().c_str(), file.c_str(), 0);
  }
  if (system_calls.GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES) {
    for (const std::filesystem::path& backup : backups) {
      (void)system_calls.DeleteFileW(backup.c_str());
    }
  }
  (void)release_lock_file(lock_file, false);
}

bool hold_file_lock_until_exit(const std::filesystem::path& file) {
  return take_lock_file(system_path(file), {}) != INVALID_HANDLE_VALUE;
}
