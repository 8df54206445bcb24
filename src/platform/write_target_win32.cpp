// Windows: the file's attributes say what is at its path.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/errors_win32.h"
#include "platform/files.h"
#include "platform/system_calls_win32.h"
#include "platform/windows_names.h"
#include "platform/write_target.h"

// Links are left to the system here: the target is the file itself. A name
// that is not a file's on Windows fails as an unwritable file does.
bool find_write_target(const std::filesystem::path& file, std::filesystem::path& target,
                       FileKind& kind) {
  // The last part by hand: the library may take a colon in it for a drive's.
  const std::wstring& full = file.native();
  const std::size_t separator = full.find_last_of(L"\\/");
  const std::wstring name = separator == std::wstring::npos ? full : full.substr(separator + 1);
  if (!is_windows_file_name(name)) return false;
  target = system_path(file);
  const DWORD attributes = system_calls.GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (!is_missing(::GetLastError())) return false;
    kind = FileKind::missing;
  } else {
    kind = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0
               ? FileKind::other
               : FileKind::regular;
  }
  return true;
}

bool write_in_place(const std::string& data, const std::filesystem::path& file, bool append) {
  std::FILE* out = ::_wfopen(file.c_str(), append ? L"a" : L"w");
  if (out == nullptr) return false;
  const bool written = std::fwrite(data.data(), 1, data.size(), out) == data.size();
  return std::fclose(out) == 0 && written;
}
