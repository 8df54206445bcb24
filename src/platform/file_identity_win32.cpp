// Windows: what an open file is, through the table of system_calls_win32.h.
#include "platform/file_identity_win32.h"

#include <cstring>
#include <cwctype>
#include <string>

#include "platform/errors_win32.h"
#include "platform/system_calls_win32.h"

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

PathHolds what_path_holds(HANDLE opened, const std::filesystem::path& path) {
  constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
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
