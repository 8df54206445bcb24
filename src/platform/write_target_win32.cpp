// Windows: the file's attributes say what is at its path.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/errors_win32.h"
#include "platform/file_commit_system.h"
#include "platform/files.h"
#include "platform/system_calls_win32.h"
#include "platform/windows_names.h"

// Links are left to the system here: the target is the file itself. A name
// that is not a file's on Windows fails as an unwritable file does.
WriteTarget find_write_target(const std::filesystem::path& file) {
  // The last part by hand: the library may take a colon in it for a drive's.
  const std::wstring& full = file.native();
  const std::size_t separator = full.find_last_of(L"\\/");
  const std::wstring name = separator == std::wstring::npos ? full : full.substr(separator + 1);
  if (!is_windows_file_name(name)) return WriteTarget{false, FileKind::missing, file};
  const std::filesystem::path target = system_path(file);
  const DWORD attributes = system_calls.GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return WriteTarget{is_missing(::GetLastError()), FileKind::missing, target};
  }
  const bool other = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0;
  return WriteTarget{true, other ? FileKind::other : FileKind::regular, target};
}

bool write_in_place(const std::string& data, const std::filesystem::path& file, bool append) {
  std::FILE* out = ::_wfopen(file.c_str(), append ? L"a" : L"w");
  if (out == nullptr) return false;
  const bool written = std::fwrite(data.data(), 1, data.size(), out) == data.size();
  return std::fclose(out) == 0 && written;
}
