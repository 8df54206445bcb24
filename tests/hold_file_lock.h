// The lock that every change of a report by the program holds, taken by a
// test's stand-in for another run; a twin per system, as in src/platform.
#pragma once

#include <filesystem>

// Takes the lock of file and keeps it until the process ends, when it is
// let go as a run that ends lets go; a killed holder leaves it behind.
bool hold_file_lock_until_exit(const std::filesystem::path& file);
