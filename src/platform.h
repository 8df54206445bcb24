// The few operating-system services the program needs. Each platform has its
// own source beside this header: platform_posix.cpp and platform_win32.cpp.
#pragma once

#include <cstdint>
#include <filesystem>

enum class ExeLookup { found, no_module, no_path };

// Full path of the running executable, whatever its length.
ExeLookup find_executable(std::filesystem::path& exe);

// Creates one folder. Returns 0 when it was made, otherwise the errno of the
// failure (EEXIST when it is there already, ENOENT when its parent is missing).
int make_folder(const std::filesystem::path& folder);

// True when the file can be opened for reading.
bool file_readable(const std::filesystem::path& file);

// Cuts a file back to the given size; used to undo a failed append.
bool truncate_file(const std::filesystem::path& file, std::uintmax_t size);

// Waits for one key press on the console and discards it, without echo.
// Returns at once when there is no console. Flushes standard output first.
void wait_key();
