// Windows: a file's new content is written into its lock file, held with no
// sharing, and renamed into place by its handle in one call. The lock file
// stands beside the file and not on it, so the file itself is never held
// open, which a rename on FAT32, exFAT or a share could not replace. Every
// call goes through the table of system_calls_win32.h.
#include <windows.h>

#include <cstdlib>
#include <cwctype>
#include <functional>
#include <optional>
#include <string>

#include "platform/errors_win32.h"
#include "platform/file_commit.h"
#include "platform/file_commit_system.h"
#include "platform/files.h"
#include "platform/lock_file_win32.h"
#include "platform/lock_sweep.h"
#include "platform/old_file_win32.h"
#include "platform/system_calls_win32.h"
#include "platform/text_mode_win32.h"

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A file opened, or the error of the last try.
struct OpenedFile {
  HANDLE handle;
  DWORD error;
};

// The file at the path, opened for reading with all sharing. Another
// program that holds it without sharing, or a delete still pending on it,
// may let go in a moment.
OpenedFile open_for_reading(const std::filesystem::path& file) {
  return retry_while_held(
      [&] {
        HANDLE old = system_calls.CreateFileW(file.c_str(), GENERIC_READ, share_all, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        return OpenedFile{old, old == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS};
      },
      [&](const OpenedFile& opened) {
        return opened.handle == INVALID_HANDLE_VALUE &&
               (held_elsewhere(opened.error) || delete_pending(opened.error, file));
      });
}

// What a failed open of file, which is there, comes to at step: a file that
// another program holds open, or holds with its delete pending, is told as
// held.
CommitResult not_opened(CommitStep step, DWORD error, const std::filesystem::path& file) {
  const bool held = held_elsewhere(error) || delete_pending(error, file);
  return commit_ended(held ? CommitOutcome::held : CommitOutcome::failed,
                      CommitCause{step, static_cast<int>(error)});
}

// True for a final path in NTFS's own folder of files that were deleted
// while open: a report that another run has just replaced.
bool is_deleted_file(const std::wstring& final_path) {
  std::wstring upper = final_path;
  for (wchar_t& unit : upper) unit = static_cast<wchar_t>(std::towupper(unit));
  return upper.find(L"\\$EXTEND\\$DELETED\\") != std::wstring::npos;
}

// The end of the chain of links at file, where the new content goes so that
// the links stay links: the final path of the file opened through them, or
// file itself when it is no link or cannot be resolved. None for a file that
// was deleted while this run held it open.
std::optional<std::filesystem::path> end_of_links(HANDLE opened,
                                                  const std::filesystem::path& file) {
  std::wstring final_path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = system_calls.GetFinalPathNameByHandleW(
        opened, &final_path[0], static_cast<DWORD>(final_path.size()), FILE_NAME_NORMALIZED);
    if (length == 0) return file;
    if (length < final_path.size()) {
      final_path.resize(length);
      if (is_deleted_file(final_path)) return std::nullopt;
      return system_path(final_path);
    }
    final_path.resize(length + 1);
  }
}

// What the look at the path before the lock found: the file that the
// content goes to, or the end of the attempt.
struct LookedAt {
  std::filesystem::path file;
  std::optional<CommitResult> stop;
};

// The path as this run finds it before it takes the lock: a report there is
// followed through its links, since its lock file lies beside the end, and a
// read-only one is refused before anything is made beside it. A report that
// another run replaced in the moment of the look is looked at again, for a
// few seconds at most.
LookedAt look_at_path(const std::filesystem::path& named, CommitMode mode) {
  std::optional<std::filesystem::path> end;
  const ULONGLONG start = system_calls.GetTickCount64();
  for (int looks = 0; !end; ++looks) {
    if (looks > 0 && system_calls.GetTickCount64() - start >= look_ms_at_most) {
      return LookedAt{named, failed_at(CommitStep::look, 0)};
    }
    if (looks > 0) system_calls.Sleep(lock_poll_ms);
    const OpenedFile old = open_for_reading(named);
    if (old.handle == INVALID_HANDLE_VALUE) {
      if (is_missing(old.error)) return LookedAt{named, std::nullopt};
      return LookedAt{named, not_opened(CommitStep::look, old.error, named)};
    }
    end = end_of_links(old.handle, named);
    (void)system_calls.CloseHandle(old.handle);
  }
  LookedAt looked{*end, std::nullopt};
  if (mode == CommitMode::create) {
    looked.stop = commit_ended(CommitOutcome::file_exists, CommitCause{CommitStep::look, 0});
  } else {
    const DWORD attributes = system_calls.GetFileAttributesW(looked.file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
      looked.stop = failed_at(CommitStep::look, last_error());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      looked.stop = failed_at(CommitStep::look, ERROR_ACCESS_DENIED);
    }
  }
  return looked;
}

// The file at the path under the lock, open at its start for a replace or
// an append: handle is INVALID_HANDLE_VALUE where no file is, and stop is
// set when the attempt ends here.
struct OldFile {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::optional<CommitResult> stop;
};

OldFile open_old(const std::filesystem::path& file) {
  const OpenedFile opened = open_for_reading(file);
  OldFile old;
  old.handle = opened.handle;
  if (opened.handle == INVALID_HANDLE_VALUE && !is_missing(opened.error)) {
    old.stop = not_opened(CommitStep::old_file, opened.error, file);
  }
  return old;
}

// The whole new content in the lock file, flushed, renamed into place. The
// old file, if any, is open as old and is closed here before the rename,
// which on FAT32, exFAT and shares cannot replace an open file.
CommitResult write_through_lock_file(const std::string& data, const std::filesystem::path& file,
                                     const HeldLockFile& lock, HANDLE old, CommitMode mode) {
  if (old != INVALID_HANDLE_VALUE) {
    const bool taken = take_old_file(old, mode == CommitMode::append, lock);
    const int take_error = last_error();
    (void)system_calls.CloseHandle(old);
    if (!taken) return failed_at(CommitStep::old_file, take_error);
  }
  if (!write_text_mode(lock.handle, data.data(), data.size())) {
    return failed_at(CommitStep::write, last_error());
  }
  // The new content is on the disk before it has the name.
  if (system_calls.FlushFileBuffers(lock.handle) == 0) {
    return failed_at(CommitStep::flush, last_error());
  }
  return commit_lock_file(lock, file, old != INVALID_HANDLE_VALUE);
}

}  // namespace

CommitTry commit_once(const std::string& data, const std::filesystem::path& named, CommitMode mode,
                      const std::function<void(WaitNotice)>& notice_wait) {
  const LookedAt looked = look_at_path(named, mode);
  if (looked.stop) return CommitTry{*looked.stop};
  const std::filesystem::path& file = looked.file;
  const HeldLockFile lock = take_lock_file(file, notice_wait);
  if (const std::optional<CommitTry> stop = unless_taken(lock)) return *stop;
  remove_stale_lock_files(lock.path);

  // Under the lock the file at the path stays as it is found, since every
  // change of it by this program holds the lock: it is opened afresh. A
  // first write needs no look: a file that appeared since it was found
  // missing stops the rename.
  OldFile old;
  if (mode != CommitMode::create) old = open_old(file);
  const CommitResult result =
      old.stop ? *old.stop : write_through_lock_file(data, file, lock, old.handle, mode);
  if (result.outcome != CommitOutcome::done) rollback_lock_file(lock, file);
  return attempt_ended(result, mode);
}
