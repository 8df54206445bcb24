// Windows: the file's attributes say what is at its path.
#include <windows.h>

#include "platform/errors_win32.h"
#include "platform/files.h"
#include "platform/write_target.h"

// Links are left to the system here: the target is the file itself.
bool find_write_target(const std::filesystem::path& file, std::filesystem::path& target,
                       FileKind& kind) {
  target = system_path(file);
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    kind = is_missing(::GetLastError()) ? FileKind::missing : FileKind::other;
  } else {
    kind = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0
               ? FileKind::other
               : FileKind::regular;
  }
  return true;
}
