// What an open file is on Windows, for the lock file and its sweep: its
// final name, whether it is a plain file at its path, how many names it
// has, whether a path holds it, and its delete.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>

// Whether the final name of an open file ends with the last part of path:
// none where the system gives no final name (some network redirectors).
std::optional<bool> final_name_ends_with(HANDLE handle, const std::filesystem::path& path);

// True for a plain file at path itself, as opened with
// FILE_FLAG_OPEN_REPARSE_POINT: not a folder, a device, a reparse point or
// read-only, and with path's name as its final name where it has one.
bool is_plain_file_at(HANDLE handle, const std::filesystem::path& path);

// What a path holds now, compared with an open file: by the volume's serial
// number and the file's ID, which a rename keeps.
enum class PathHolds { same_file, other_file, nothing, unknown };
PathHolds what_path_holds(HANDLE opened, const std::filesystem::path& path);

// The number of names of an open file, or 0 when it cannot be learnt.
DWORD names_of(HANDLE opened);

// Marks an open file to be deleted when closed; false when refused (a file
// that this user may not delete, a read-only medium).
bool delete_on_close(HANDLE file);
