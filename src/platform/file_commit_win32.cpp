// Windows: files renamed into place under a byte-range lock on the report
// itself, which every run sees, in every logon session and over a network
// share. Every call goes through the table of system_calls_win32.h.
#include <windows.h>

#include <cstdint>
#include <string>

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

// The lock over every change of a file: an exclusive lock on one byte far
// past any content of the file itself, so that it stops no reader. The
// system releases it when the handle closes, also when the run is killed.
bool lock_exclusive(HANDLE file) {
  OVERLAPPED at{};
  at.Offset = 0xFFFFFFFE;
  at.OffsetHigh = 0x7FFFFFFF;
  return system_calls.LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != 0;
}

HANDLE open_shared(const std::filesystem::path& file, DWORD access) {
  return system_calls.CreateFileW(file.c_str(), access, share_all, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
}

// What the path names now, compared with an open file.
enum class AtPath { same_file, other_file, nothing, unknown };

AtPath what_is_at(HANDLE opened, const std::filesystem::path& file) {
  BY_HANDLE_FILE_INFORMATION held{};
  if (system_calls.GetFileInformationByHandle(opened, &held) == 0) return AtPath::unknown;
  HANDLE named = open_shared(file, 0);
  if (named == INVALID_HANDLE_VALUE) {
    return is_missing(::GetLastError()) ? AtPath::nothing : AtPath::unknown;
  }
  BY_HANDLE_FILE_INFORMATION now{};
  const bool known = system_calls.GetFileInformationByHandle(named, &now) != 0;
  (void)system_calls.CloseHandle(named);
  if (!known) return AtPath::unknown;
  return held.dwVolumeSerialNumber == now.dwVolumeSerialNumber &&
                 held.nFileIndexHigh == now.nFileIndexHigh &&
                 held.nFileIndexLow == now.nFileIndexLow
             ? AtPath::same_file
             : AtPath::other_file;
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

// Temporary files have a short name of their own. A writer keeps its file
// open without delete sharing, so only files left by killed runs can be
// removed.
void remove_stale_temporaries(const std::filesystem::path& folder) {
  WIN32_FIND_DATAW found{};
  const std::string pattern = std::string(temporary_prefix) + "*" + temporary_suffix;
  HANDLE search = system_calls.FindFirstFileW(system_path(folder / pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        is_temporary_name(std::filesystem::path(found.cFileName).string())) {
      (void)system_calls.DeleteFileW(system_path(folder / found.cFileName).c_str());
    }
  } while (system_calls.FindNextFileW(search, &found) != 0);
  (void)system_calls.FindClose(search);
}

HANDLE create_temporary(const std::filesystem::path& folder, std::filesystem::path& temporary) {
  static std::uint64_t state =
      static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32 ^ ::GetTickCount64();
  for (int attempt = 0; attempt < 8; ++attempt) {
    temporary = system_path(folder / next_temporary_name(state));
    HANDLE file = system_calls.CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                           FILE_SHARE_READ, nullptr, CREATE_NEW,
                                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    if (::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return INVALID_HANDLE_VALUE;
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

// The old file's own attributes for the new one: archive, hidden, system and
// not-content-indexed. The others describe the old file's storage (a reparse
// point, compression, encryption, OneDrive's pinned and offline states) and
// are the system's to set, not the program's to copy.
void take_attributes(HANDLE from, HANDLE to) {
  FILE_BASIC_INFO old{};
  if (system_calls.GetFileInformationByHandleEx(from, FileBasicInfo, &old, sizeof old) == 0) {
    return;
  }
  constexpr DWORD kept_attributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                    FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO kept{};  // times of zero stay as they are
  kept.FileAttributes = old.FileAttributes & kept_attributes;
  if (kept.FileAttributes == 0) kept.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  (void)system_calls.SetFileInformationByHandle(to, FileBasicInfo, &kept, sizeof kept);
}

}  // namespace

CommitOutcome commit_once(const std::string& data, const std::filesystem::path& file,
                          CommitMode mode, const std::function<void()>& /*notice_wait*/,
                          bool& again) {
  again = false;
  DWORD error = 0;
  HANDLE old = open_old(file, error);
  if (old == INVALID_HANDLE_VALUE && !is_missing(error)) {
    return held_elsewhere(error) ? CommitOutcome::held : CommitOutcome::failed;
  }
  // The old file stays open, and so locked, until the new one is in place.
  const auto close_old = [&] {
    if (old != INVALID_HANDLE_VALUE) (void)system_calls.CloseHandle(old);
  };
  if (old != INVALID_HANDLE_VALUE) {
    if (mode == CommitMode::create) {
      close_old();
      return CommitOutcome::file_exists;
    }
    if (!lock_exclusive(old)) {
      close_old();
      return CommitOutcome::failed;
    }
    const AtPath at_path = what_is_at(old, file);
    const DWORD attributes = system_calls.GetFileAttributesW(file.c_str());
    if (at_path != AtPath::same_file || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      close_old();
      again = at_path == AtPath::other_file || at_path == AtPath::nothing;
      return CommitOutcome::failed;
    }
  }

  const std::filesystem::path folder = folder_of(file);
  remove_stale_temporaries(folder);
  std::filesystem::path temporary;
  HANDLE temporary_file = create_temporary(folder, temporary);
  bool written = temporary_file != INVALID_HANDLE_VALUE;
  if (written && old != INVALID_HANDLE_VALUE) {
    take_attributes(old, temporary_file);
    if (mode == CommitMode::append) written = copy_content(old, temporary_file);
  }
  if (written) {
    written = write_text_mode(temporary_file, data.data(), data.size());
  }
  // The old content is given up only for a new one that is on the disk.
  if (written && old != INVALID_HANDLE_VALUE) {
    written = system_calls.FlushFileBuffers(temporary_file) != 0;
  }

  CommitOutcome outcome = CommitOutcome::failed;
  if (written) {
    outcome = move_into_place(temporary_file, temporary, file, old != INVALID_HANDLE_VALUE);
  }
  if (outcome != CommitOutcome::done && temporary_file != INVALID_HANDLE_VALUE) {
    // Deleted when closed: no other handle shares the delete.
    FILE_DISPOSITION_INFO remove{TRUE};
    (void)system_calls.SetFileInformationByHandle(temporary_file, FileDispositionInfo, &remove,
                                                  sizeof remove);
  }
  if (temporary_file != INVALID_HANDLE_VALUE && system_calls.CloseHandle(temporary_file) == 0) {
    outcome = CommitOutcome::failed;
  }
  close_old();  // releases the lock
  // A file appeared where none was: it is met again, under its lock.
  if (outcome == CommitOutcome::file_exists && mode != CommitMode::create) again = true;
  return outcome;
}

bool hold_file_lock_until_exit(const std::filesystem::path& file) {
  HANDLE held = open_shared(system_path(file), GENERIC_READ);
  return held != INVALID_HANDLE_VALUE && lock_exclusive(held);
}
