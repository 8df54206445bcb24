// The few operating-system services the program needs. Each platform has its
// own source beside this header: platform_posix.cpp and platform_win32.cpp.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

// Called first in main: a write beyond a file-size limit fails like any
// other write instead of ending the process.
void start_platform();

enum class ExeLookup { found, no_module, no_path };

// Full path of the running executable, whatever its length.
ExeLookup find_executable(std::filesystem::path& exe);

// Creates one folder. Returns 0 when it was made, otherwise the errno of the
// failure (EEXIST when it is there already, ENOENT when its parent is missing).
int make_folder(const std::filesystem::path& folder);

// The file opened for reading in text mode, or null.
std::FILE* open_for_reading(const std::filesystem::path& file);

// Writes data, in text mode, into a new file in file's folder and renames it
// over file, which is a regular file or missing. An existing file must be
// writable; it is flushed to disk first and its permission bits are kept.
// On failure the new file is removed and file is as it was.
bool replace_file(const std::string& data, const std::filesystem::path& file);

// Appends data, in text mode, under an exclusive lock on the file, which is
// created when missing. A failed append is cut back to the old size before
// the lock is released.
bool append_to_file(const std::string& data, const std::filesystem::path& file);

// Waits for one key press on the console and discards it, without echo.
// Returns at once when there is no console. Flushes standard output first.
// The console is left as it was, also when a signal ends the wait.
void wait_key();
