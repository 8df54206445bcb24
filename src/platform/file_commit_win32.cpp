// Windows: files renamed into place under a named mutex.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/errors_win32.h"
#include "platform/file_commit.h"
#include "platform/file_commit_system.h"
#include "platform/files.h"
#include "platform/temporary_name.h"

namespace {

// Text mode by hand: each line end becomes CR LF.
std::string with_crlf(const std::string& data) {
  std::string text;
  text.reserve(data.size() + data.size() / 16);
  for (const char c : data) {
    if (c == '\n') text += '\r';
    text += c;
  }
  return text;
}

bool write_all(HANDLE file, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD piece = size < (1u << 30) ? static_cast<DWORD>(size) : (1u << 30);
    DWORD written = 0;
    if (::WriteFile(file, data, piece, &written, nullptr) == 0 || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

// The lock over every change of a file is a named mutex of the session,
// named after the file's full path: the file itself is then held open by no
// waiting run, so that it can be renamed over. The system releases it when
// its owner ends, also when killed.
HANDLE lock_file_changes(const std::filesystem::path& file) {
  std::wstring full = file.native();  // the system's path: absolute and normalised
  const int length = static_cast<int>(full.size());
  // One file, however its name is cased; kernel32's mapping, since user32's
  // would load a whole windowing library into the process.
  if (length == 0 || ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, full.c_str(), length,
                                     &full[0], length, nullptr, nullptr, 0) == 0) {
    return nullptr;
  }
  unsigned long long hash = 14695981039346656037ull;  // FNV-1a: a name of fixed length
  for (const wchar_t c : full) hash = (hash ^ static_cast<unsigned>(c)) * 1099511628211ull;
  wchar_t name[64];
  (void)std::swprintf(name, sizeof name / sizeof name[0], L"Local\\matice-report-%016llx", hash);
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name);
  if (mutex == nullptr) return nullptr;
  const DWORD waited = ::WaitForSingleObject(mutex, INFINITE);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return mutex;
  ::CloseHandle(mutex);
  return nullptr;
}

void unlock_file_changes(HANDLE mutex) {
  (void)::ReleaseMutex(mutex);
  ::CloseHandle(mutex);
}

// Temporary files have a short name of their own. A writer keeps its file
// open without delete sharing, so only files left by killed runs can be
// removed.
void remove_stale_temporaries(const std::filesystem::path& folder) {
  WIN32_FIND_DATAW found{};
  const std::string pattern = std::string(temporary_prefix) + "*" + temporary_suffix;
  HANDLE search = ::FindFirstFileW(system_path(folder / pattern).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        is_temporary_name(std::filesystem::path(found.cFileName).string())) {
      (void)::DeleteFileW(system_path(folder / found.cFileName).c_str());
    }
  } while (::FindNextFileW(search, &found) != 0);
  ::FindClose(search);
}

HANDLE create_temporary(const std::filesystem::path& folder, std::filesystem::path& temporary) {
  static std::uint64_t state =
      static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32 ^ ::GetTickCount64();
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = system_path(folder / next_temporary_name(state));
    HANDLE file =
        ::CreateFileW(temporary.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    if (::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return INVALID_HANDLE_VALUE;
}

// The old content, from a file opened at its start.
bool copy_content(HANDLE from, HANDLE to) {
  char buffer[1 << 16];
  for (;;) {
    DWORD got = 0;
    if (::ReadFile(from, buffer, sizeof buffer, &got, nullptr) == 0) return false;
    if (got == 0) return true;
    if (!write_all(to, buffer, got)) return false;
  }
}

// FileRenameInfoEx, which MinGW's headers declare only for a later target.
constexpr auto file_rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Renames the open file to target, atomically, by its handle: first with
// POSIX semantics, which replace a file that others hold open (Windows 10
// and later), then the classic way. False with error when neither can.
bool rename_open_file(HANDLE file, const std::filesystem::path& target, bool replace,
                      DWORD& error) {
  const std::wstring& name = target.native();
  std::string buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t), '\0');
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(&buffer[0]);
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, name.c_str(), info->FileNameLength);
  const auto size = static_cast<DWORD>(buffer.size());
  info->Flags =
      FILE_RENAME_FLAG_POSIX_SEMANTICS | (replace ? FILE_RENAME_FLAG_REPLACE_IF_EXISTS : 0);
  if (::SetFileInformationByHandle(file, file_rename_info_ex, info, size) != 0) return true;
  error = ::GetLastError();
  if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED &&
      error != ERROR_INVALID_FUNCTION) {
    return false;
  }
  info->Flags = 0;
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  if (::SetFileInformationByHandle(file, FileRenameInfo, info, size) != 0) return true;
  error = ::GetLastError();
  return false;
}

// Puts the temporary file in file's place, without replace only where no
// file is. The rename goes by the open handle, so that no other run can take
// the file for a stale one; where another program holds the old file open,
// ReplaceFileW does it.
bool move_into_place(HANDLE& handle, const std::filesystem::path& temporary,
                     const std::filesystem::path& file, bool replace, CommitOutcome& outcome) {
  DWORD error = 0;
  if (rename_open_file(handle, file, replace, error)) return true;
  if (!replace) {
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
      outcome = CommitOutcome::file_exists;
    }
    return false;
  }
  if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return false;
  ::CloseHandle(handle);
  handle = INVALID_HANDLE_VALUE;
  return ::ReplaceFileW(file.c_str(), temporary.c_str(), nullptr,
                        REPLACEFILE_WRITE_THROUGH | REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                        nullptr) != 0;
}

// The old file's own attributes for the new one: archive, hidden, system and
// not-content-indexed. The others describe the old file's storage (a reparse
// point, compression, encryption, OneDrive's pinned and offline states) and
// are the system's to set, not the program's to copy.
void take_attributes(HANDLE from, HANDLE to) {
  FILE_BASIC_INFO old{};
  if (::GetFileInformationByHandleEx(from, FileBasicInfo, &old, sizeof old) == 0) return;
  constexpr DWORD kept_attributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                    FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO kept{};  // times of zero stay as they are
  kept.FileAttributes = old.FileAttributes & kept_attributes;
  if (kept.FileAttributes == 0) kept.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  (void)::SetFileInformationByHandle(to, FileBasicInfo, &kept, sizeof kept);
}

CommitOutcome commit_locked(const std::string& data, const std::filesystem::path& file,
                            CommitMode mode) {
  constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE old = ::CreateFileW(file.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (old == INVALID_HANDLE_VALUE && !is_missing(::GetLastError())) return CommitOutcome::failed;
  if (old != INVALID_HANDLE_VALUE) {
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    if (mode == CommitMode::create || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      ::CloseHandle(old);
      return mode == CommitMode::create ? CommitOutcome::file_exists : CommitOutcome::failed;
    }
  }

  const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : L".";
  remove_stale_temporaries(folder);
  std::filesystem::path temporary;
  HANDLE temporary_file = create_temporary(folder, temporary);
  bool written = temporary_file != INVALID_HANDLE_VALUE;
  if (written && old != INVALID_HANDLE_VALUE) {
    take_attributes(old, temporary_file);
    if (mode == CommitMode::append) written = copy_content(old, temporary_file);
  }
  if (old != INVALID_HANDLE_VALUE) ::CloseHandle(old);  // so that it can be renamed over
  if (written) {
    const std::string text = with_crlf(data);
    written = write_all(temporary_file, text.data(), text.size());
  }
  // The old content is given up only for a new one that is on the disk.
  if (written && old != INVALID_HANDLE_VALUE) written = ::FlushFileBuffers(temporary_file) != 0;

  CommitOutcome outcome = CommitOutcome::failed;
  if (written &&
      move_into_place(temporary_file, temporary, file, old != INVALID_HANDLE_VALUE, outcome)) {
    outcome = CommitOutcome::done;
  } else if (temporary_file != INVALID_HANDLE_VALUE) {
    // Deleted when closed: no other handle shares the delete.
    FILE_DISPOSITION_INFO remove{TRUE};
    (void)::SetFileInformationByHandle(temporary_file, FileDispositionInfo, &remove, sizeof remove);
  } else if (written) {
    (void)::DeleteFileW(temporary.c_str());  // ReplaceFileW failed after the close
  }
  if (temporary_file != INVALID_HANDLE_VALUE && ::CloseHandle(temporary_file) == 0)
    outcome = CommitOutcome::failed;
  return outcome;
}

}  // namespace

CommitOutcome commit_regular_file(const std::string& data, const std::filesystem::path& given,
                                  CommitMode mode) {
  const std::filesystem::path file = system_path(given);
  HANDLE lock = lock_file_changes(file);
  if (lock == nullptr) return CommitOutcome::failed;
  const CommitOutcome outcome = commit_locked(data, file, mode);
  unlock_file_changes(lock);
  return outcome;
}

bool hold_file_lock_until_exit(const std::filesystem::path& file) {
  return lock_file_changes(system_path(file)) != nullptr;
}
