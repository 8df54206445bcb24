// Windows: a file's new content is written into a temporary file of a name
// that every run derives alike from the file's own name, and renamed into
// place in one call. Made with CREATE_NEW and held without delete sharing,
// that temporary file is also the lock over every change of the file, as
// git's lockfile is: in every logon session and over a network share, and
// without holding the file itself open, which a rename on FAT32, exFAT or a
// share could not replace. Every call goes through the table of
// system_calls_win32.h.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/errors_win32.h"
#include "platform/file_commit.h"
#include "platform/file_commit_system.h"
#include "platform/files.h"
#include "platform/move_into_place_win32.h"
#include "platform/system_calls_win32.h"
#include "platform/temporary_name.h"
#include "platform/text_mode_win32.h"

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE open_shared(const std::filesystem::path& file, DWORD access) {
  return system_calls.CreateFileW(file.c_str(), access, share_all, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The old file, opened for reading with all sharing. Another program that
// holds it without sharing, or a delete still pending on it (access denied
// while its attributes cannot be read either), may let go in a moment.
HANDLE open_old(const std::filesystem::path& file, DWORD& error) {
  for (int attempt = 0;; ++attempt) {
    HANDLE old = open_shared(file, GENERIC_READ);
    if (old != INVALID_HANDLE_VALUE) return old;
    error = ::GetLastError();
    const bool pending = error == ERROR_ACCESS_DENIED &&
                         system_calls.GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES;
    if ((!held_elsewhere(error) && !pending) || attempt == holder_retries) {
      return INVALID_HANDLE_VALUE;
    }
    system_calls.Sleep(holder_retry_wait_ms);
  }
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

// The temporary file that is the lock over every change of file, created
// new and kept open without delete sharing. A file of its name that can be
// deleted was left by a killed run (the system closed its handle); one that
// cannot belongs to a live run, which is waited for as long as it takes.
HANDLE take_lock_file(const std::filesystem::path& file, std::filesystem::path& lock,
                      const std::function<void()>& notice_wait) {
  lock = system_path(file.parent_path() / temporary_name_for(name_key(file)));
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

// Temporary files have a short name of their own. A live writer keeps its
// file open without delete sharing, so only files left by killed runs can be
// removed.
void remove_stale_temporaries(const std::filesystem::path& folder) {
  for_each_own_file(folder, temporary_suffix, is_temporary_name,
                    [](const std::filesystem::path& file, FILETIME) {
                      (void)system_calls.DeleteFileW(file.c_str());
                    });
}

// The backups that earlier versions left in folder when a run was killed
// between the two renames of ReplaceFileW, newest first.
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

// The report's content through the lock file: under that lock the file at
// the path stays as it is found, since every change by this program holds
// it. The old file, if any, is open as old and is closed here before the
// rename, which on FAT32, exFAT and shares cannot replace an open file.
CommitOutcome write_through_lock_file(const std::string& data, const std::filesystem::path& file,
                                      HANDLE lock_file, HANDLE old, CommitMode mode) {
  bool written = true;
  if (old != INVALID_HANDLE_VALUE) {
    take_attributes(old, lock_file);
    if (mode == CommitMode::append) written = copy_content(old, lock_file);
    (void)system_calls.CloseHandle(old);
  }
  written = written && write_text_mode(lock_file, data.data(), data.size());
  // The new content is on the disk before it has the name.
  written = written && system_calls.FlushFileBuffers(lock_file) != 0;
  if (!written) return CommitOutcome::failed;
  return move_into_place(lock_file, file, old != INVALID_HANDLE_VALUE);
}

}  // namespace

CommitOutcome commit_once(const std::string& data, const std::filesystem::path& named,
                          CommitMode mode, const std::function<void()>& notice_wait, bool& again) {
  again = false;
  // Where the content goes: the end of the links at the name.
  DWORD error = 0;
  std::filesystem::path file = named;
  HANDLE old = open_old(named, error);
  if (old == INVALID_HANDLE_VALUE && !is_missing(error)) {
    return held_elsewhere(error) ? CommitOutcome::held : CommitOutcome::failed;
  }
  if (old != INVALID_HANDLE_VALUE) {
    file = end_of_links(old, named);
    (void)system_calls.CloseHandle(old);
    if (mode == CommitMode::create) return CommitOutcome::file_exists;
    // A read-only report is refused before anything is made beside it.
    const DWORD attributes = system_calls.GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return CommitOutcome::failed;
    }
  }

  remove_stale_temporaries(file.parent_path());
  std::filesystem::path lock;
  HANDLE lock_file = take_lock_file(file, lock, notice_wait);
  if (lock_file == INVALID_HANDLE_VALUE) return CommitOutcome::failed;

  // Under the lock: what is at the path now is what this run writes over.
  old = open_old(file, error);
  CommitOutcome outcome = CommitOutcome::failed;
  if (old == INVALID_HANDLE_VALUE && !is_missing(error)) {
    outcome = held_elsewhere(error) ? CommitOutcome::held : CommitOutcome::failed;
  } else if (old != INVALID_HANDLE_VALUE && mode == CommitMode::create) {
    (void)system_calls.CloseHandle(old);
    outcome = CommitOutcome::file_exists;
  } else {
    outcome = write_through_lock_file(data, file, lock_file, old, mode);
  }
  if (outcome != CommitOutcome::done) {
    // Deleted when closed: no other handle shares the delete.
    FILE_DISPOSITION_INFO remove{TRUE};
    (void)system_calls.SetFileInformationByHandle(lock_file, FileDispositionInfo, &remove,
                                                  sizeof remove);
  }
  // The handle is the report's once renamed; closing it lets other runs on.
  if (system_calls.CloseHandle(lock_file) == 0 && outcome == CommitOutcome::done) {
    outcome = CommitOutcome::failed;
  }
  // A file appeared where none was: it is met again, under the lock.
  if (outcome == CommitOutcome::file_exists && mode != CommitMode::create) again = true;
  return outcome;
}

void restore_lost_report(const std::filesystem::path& report) {
  const std::filesystem::path file = system_path(report);
  const std::vector<std::filesystem::path> backups = backups_in(file.parent_path());
  if (backups.empty()) return;
  std::filesystem::path lock;
  HANDLE lock_file = take_lock_file(file, lock, {});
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
  FILE_DISPOSITION_INFO remove{TRUE};
  (void)system_calls.SetFileInformationByHandle(lock_file, FileDispositionInfo, &remove,
                                                sizeof remove);
  (void)system_calls.CloseHandle(lock_file);
}

bool hold_file_lock_until_exit(const std::filesystem::path& file) {
  std::filesystem::path lock;
  return take_lock_file(system_path(file), lock, {}) != INVALID_HANDLE_VALUE;
}
