#include "platform/move_into_place_win32.h"

#include <cstring>
#include <string>

#include "platform/errors_win32.h"
#include "platform/system_calls_win32.h"

namespace {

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

}  // namespace

CommitResult move_into_place(HANDLE handle, const std::filesystem::path& file, bool replace) {
  // Access denied is what a rename over a file that another program holds
  // open gives; that program may let go in a moment.
  const auto held = [](DWORD error) {
    return classify(error) == ErrorClass::held || classify(error) == ErrorClass::denied;
  };
  const DWORD error = retry_while_held([&] { return rename_open_file(handle, file, replace); },
                                       [&](DWORD last) { return replace && held(last); });
  if (error == ERROR_SUCCESS) return done_step();
  const CommitCause cause{CommitStep::rename, static_cast<int>(error)};
  if (!replace) {
    const bool exists = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
    return commit_ended(exists ? CommitOutcome::file_exists : CommitOutcome::failed, cause);
  }
  return commit_ended(held(error) ? CommitOutcome::held : CommitOutcome::failed, cause);
}
