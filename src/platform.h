// The few operating-system services the program needs. Each platform has its
// own source beside this header: platform_posix.cpp and platform_win32.cpp.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>

// Called first in main: a write beyond a file-size limit, or to a pipe whose
// reader has gone, fails like any other write instead of ending the process.
void start_platform();

enum class ExeLookup { found, no_module, no_path };

// Full path of the running executable, whatever its length.
ExeLookup find_executable(std::filesystem::path& exe);

// Creates one folder. Returns 0 when it was made, otherwise the errno of the
// failure (EEXIST when it is there already, ENOENT when its parent is missing).
int make_folder(const std::filesystem::path& folder);

// The path as handed to the system. On Windows it is made absolute and
// normalised (so ".." and "/" in it mean what they mean in a short folder),
// and from long_path_limit characters on it takes the \\?\ form, which
// lifts the limit of 260. Elsewhere it is the path as it is.
constexpr std::size_t long_path_limit = 248;  // where Windows stops creating folders
std::filesystem::path system_path(const std::filesystem::path& path);

// Whether anything is at the path, a file that cannot be read included.
bool file_present(const std::filesystem::path& file);

enum class FileKind { missing, regular, other };

// Where a write to file lands: symbolic links followed to their end, which
// may be missing, and what is there (other: a folder, device or FIFO).
// False for a chain of links longer than the system follows.
bool find_write_target(const std::filesystem::path& file, std::filesystem::path& target,
                       FileKind& kind);

// The file opened for reading in text mode, or null.
std::FILE* open_for_reading(const std::filesystem::path& file);

// How commit_file treats a file that is at the path already.
enum class CommitMode {
  create,   // a new file only: one that is there is left alone
  replace,  // the data become the file's whole content
  append,   // the data follow the file's content; a missing file is created
};
enum class CommitOutcome { done, failed, file_exists };

// Gives file, a regular file or missing, its new content whole or not at
// all: the content is written in text mode into a temporary file of the same
// folder, which then takes the file's place. Every change of a file by this
// program holds the same exclusive lock on it, and one that finds another
// file at the path once it has the lock starts again on that file, so runs at
// once lose no report. A replaced file keeps its permission bits and, where
// the system allows, its owner and other attributes; it is flushed to disk
// before it takes the place of an existing file. An existing file must be
// writable. Temporary files left by killed runs are removed on the way.
CommitOutcome commit_file(const std::string& data, const std::filesystem::path& file,
                          CommitMode mode);

// The next byte of standard input, as UTF-8 text, or EOF. A Windows console
// hands over the letters as typed, whatever its code page; a pipe or a file
// there is read in the console's input code page.
int read_input_byte();

// Writes UTF-8 text to standard output so that the user sees its letters: on
// Windows to a console as UTF-16, and to a pipe or file in the console's
// output code page; elsewhere as it is.
void show_text(const std::string& utf8);

// Waits for one key press on the console and discards it, without echo.
// Returns at once when there is no console. Flushes standard output first.
// The console is left as it was, also when a signal ends the wait.
void wait_key();
