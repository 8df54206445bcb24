// Windows: what a new content takes of the file it replaces. Every call goes
// through the table of system_calls_win32.h.
#include "platform/old_file_win32.h"

#include "platform/system_calls_win32.h"
#include "platform/text_mode_win32.h"

namespace {

// Copies the old content, from a file opened at its start.
bool copy_content(HANDLE from, const HeldLockFile& lock) {
  char buffer[1 << 16];
  for (;;) {
    DWORD got = 0;
    if (system_calls.ReadFile(from, buffer, sizeof buffer, &got, nullptr) == 0) return false;
    if (got == 0) return true;
    if (!write_all(lock.handle, buffer, got)) return false;
  }
}

// The old file's own attributes and its creation time for the new one:
// archive, hidden, system and not-content-indexed. The other attributes
// describe the old file's storage (a reparse point, compression, encryption,
// OneDrive's pinned and offline states) and are the system's to set, not the
// program's to copy.
void take_attributes(HANDLE from, const HeldLockFile& lock) {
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
  (void)system_calls.SetFileInformationByHandle(lock.handle, FileBasicInfo, &kept, sizeof kept);
}

}  // namespace

bool take_old_file(HANDLE old, bool append, const HeldLockFile& lock) {
  take_attributes(old, lock);
  return !append || copy_content(old, lock);
}
