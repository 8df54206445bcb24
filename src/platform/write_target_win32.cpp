// Windows: the file's attributes say what is at its path.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/errors_win32.h"
#include "platform/files.h"
#include "platform/write_target.h"

// Links are left to the system here: the target is the file itself.
bool find_write_target(const std::filesystem::path& file, std::filesystem::path& target,
                       FileKind& kind) {
  target = system_path(file);
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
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
