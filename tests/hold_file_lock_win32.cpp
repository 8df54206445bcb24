// The lock of a report held until the process ends, on Windows, for the
// tests' stand-ins for another run.
#include <cstdlib>

#include "hold_file_lock.h"
#include "platform/files.h"
#include "platform/lock_file_win32.h"

bool hold_file_lock_until_exit(const std::filesystem::path& file) {
  // Let go as a run that ends lets go; a killed holder leaves it behind.
  static HeldLockFile held;
  static std::filesystem::path held_file;
  held_file = system_path(file);
  held = take_lock_file(held_file, {});
  return held.wait == LockWait::taken &&
         std::atexit([] { rollback_lock_file(held, held_file); }) == 0;
}
