#include "platform/move_into_place_win32.h"

#include <cstring>
#include <string>

#include "platform/errors_win32.h"
#include "platform/system_calls_win32.h"
#include "platform/temporary_name.h"

namespace {

// FileRenameInfoEx, which MinGW's headers declare only for a later target.
constexpr auto file_rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// Whether the file is positively there. A file whose delete is pending (as
// when the system removed the old report while this run still holds it
// open) cannot be read and counts as gone.
bool present(const std::filesystem::path& file) {
  return system_calls.GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Renames the open file to target, atomically, by its handle: first with
// POSIX semantics, which replace a file that others hold open with delete
// sharing (Windows 10 and later on NTFS), then the classic way (FAT32, exFAT
// and network shares). False with error when neither can.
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
  if (system_calls.SetFileInformationByHandle(file, file_rename_info_ex, info, size) != 0) {
    return true;
  }
  error = ::GetLastError();
  if (error != ERROR_INVALID_PARAMETER && error != ERROR_NOT_SUPPORTED &&
      error != ERROR_INVALID_FUNCTION) {
    return false;
  }
  info->Flags = 0;
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  if (system_calls.SetFileInformationByHandle(file, FileRenameInfo, info, size) != 0) return true;
  error = ::GetLastError();
  return false;
}

// After a failed ReplaceFileW, whatever state it documents: the report is
// put back whole under its name, the old one from the backup or else the new
// one; then the backup goes if the report is whole. True when the new report
// is the one in place.
bool make_report_whole(const std::filesystem::path& file, const std::filesystem::path& temporary,
                       const std::filesystem::path& backup) {
  bool new_in_place = false;
  if (!present(file)) {
    if (present(backup)) {
      (void)system_calls.MoveFileExW(backup.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
    } else if (present(temporary)) {
      new_in_place =
          system_calls.MoveFileExW(temporary.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    }
  }
  // A backup is only ever deleted when the report is whole at its name.
  if (present(file) && present(backup)) (void)system_calls.DeleteFileW(backup.c_str());
  return new_in_place;
}

}  // namespace

bool held_elsewhere(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

CommitOutcome move_into_place(HANDLE& handle, const std::filesystem::path& temporary,
                              const std::filesystem::path& file, bool replace) {
  DWORD error = 0;
  if (rename_open_file(handle, file, replace, error)) return CommitOutcome::done;
  if (!replace) {
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? CommitOutcome::file_exists
                                                                       : CommitOutcome::failed;
  }
  // The classic rename cannot replace a file that is open, and this run
  // holds the report open for its lock: ReplaceFileW can, by moving the old
  // report aside first. It opens the new file without sharing, so the handle
  // is closed here.
  if (error != ERROR_ACCESS_DENIED && !held_elsewhere(error)) return CommitOutcome::failed;
  (void)system_calls.CloseHandle(handle);
  handle = INVALID_HANDLE_VALUE;
  // A name of the program's own for the old report while it is moved aside,
  // not swept as a temporary file is, since it may be the only copy.
  std::filesystem::path backup = temporary;
  backup.replace_extension(backup_suffix);
  for (int attempt = 0;; ++attempt) {
    if (system_calls.ReplaceFileW(file.c_str(), temporary.c_str(), backup.c_str(),
                                  REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0) {
      (void)system_calls.DeleteFileW(backup.c_str());
      return CommitOutcome::done;
    }
    error = ::GetLastError();
    if (make_report_whole(file, temporary, backup)) return CommitOutcome::done;
    if (!held_elsewhere(error) || attempt == holder_retries) break;
    system_calls.Sleep(holder_retry_wait_ms);
  }
  // The new report goes only when the old one is whole at its name; else it
  // keeps a name that no sweep removes, since it is the only copy left.
  if (present(file)) {
    (void)system_calls.DeleteFileW(temporary.c_str());
  } else if (present(temporary) && !present(backup)) {
    (void)system_calls.MoveFileExW(temporary.c_str(), backup.c_str(), 0);
  }
  return held_elsewhere(error) ? CommitOutcome::held : CommitOutcome::failed;
}
