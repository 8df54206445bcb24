// Windows: the file's attributes say what is at its path, and a device is
// written through the table of system_calls_win32.h.
#include <windows.h>

#include <string>

#include "platform/errors_win32.h"
#include "platform/file_commit_system.h"
#include "platform/files.h"
#include "platform/system_calls_win32.h"
#include "platform/text_mode_win32.h"
#include "platform/windows_names.h"

// Links are left to the system here: the target is the file itself. A name
// that is not a file's on Windows fails as an unwritable file does.
WriteTarget find_write_target(const std::filesystem::path& file) {
  // The last part by hand: the library may take a colon in it for a drive's.
  const std::wstring& full = file.native();
  const std::size_t separator = full.find_last_of(L"\\/");
  const std::wstring name = separator == std::wstring::npos ? full : full.substr(separator + 1);
  if (!is_windows_file_name(name)) {
    return WriteTarget{false, FileKind::missing, file, ERROR_INVALID_NAME};
  }
  const std::filesystem::path target = system_path(file);
  const DWORD attributes = system_calls.GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    // Access denied is also what a file whose delete is still pending
    // gives: the commit waits for that delete to end, and fails otherwise.
    if (classify(error) == ErrorClass::denied) return WriteTarget{true, FileKind::regular, target};
    return WriteTarget{is_missing(error), FileKind::missing, target, static_cast<int>(error)};
  }
  const bool other = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0;
  return WriteTarget{true, other ? FileKind::other : FileKind::regular, target};
}

CommitResult write_in_place(const std::string& data, const std::filesystem::path& file,
                            bool append) {
  // A device is opened as it is: it is neither created nor cut short.
  HANDLE out = system_calls.CreateFileW(file.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return failed_at(CommitStep::target, last_error());
  CommitResult outcome = done_step();
  if (!write_text_mode(out, data.data(), data.size())) {
    outcome = failed_at(CommitStep::write, last_error());
  }
  if (system_calls.CloseHandle(out) == 0 && outcome.outcome == CommitOutcome::done) {
    outcome = failed_at(CommitStep::close, last_error());
  }
  return outcome;
}
