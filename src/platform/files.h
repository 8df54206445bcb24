// Locating and opening files: the executable's path, the output folder, the
// form of a path handed to the system, and whether a file is there. Each
// system has its own source beside this header: files_linux.cpp and
// files_win32.cpp.
#pragma once

#include <cstddef>
#include <filesystem>

// The text of path up to and with its last separator ('/', and on Windows
// '\\' too), empty for a bare name: where a file's folder ends, found
// without taking the path apart into its parts, which costs a run more than
// the cut.
inline std::filesystem::path::string_type folder_text(const std::filesystem::path& path) {
  constexpr std::filesystem::path::value_type separators[] = {
      std::filesystem::path::preferred_separator, '/', 0};
  const std::filesystem::path::string_type& text = path.native();
  const std::size_t last = text.find_last_of(separators);
  return last == std::filesystem::path::string_type::npos ? std::filesystem::path::string_type()
                                                          : text.substr(0, last + 1);
}

enum class ExeLookup { found, no_module, no_path };

struct FoundExecutable {
  ExeLookup outcome;
  std::filesystem::path exe;  // when found, the full path, whatever its length
};

// Where the running executable is.
FoundExecutable find_executable();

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

// A descriptor of the file opened for reading its bytes as they are, or -1.
// No stream is put over it: the reader has its own buffer.
int open_for_reading(const std::filesystem::path& file);

// Whether a Ctrl+Z (0x1A) ends a text file, as Windows's runtime library
// has it in text mode; elsewhere it is a byte like any other.
extern const bool ctrl_z_ends_text;

// Reads the next bytes of a file that open_for_reading opened, up to size of
// them: how many it read, 0 at the end, negative after an error. Reads that
// a signal interrupted are made again.
long read_file_piece(int file, char* buffer, std::size_t size);

// Closes a file that open_for_reading opened.
void close_for_reading(int file);
