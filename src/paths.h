// Where the program's files live: beside its own executable, whatever the
// current folder is.
#pragma once

#include <filesystem>
#include <string>

// The names of the input file and of the report, given by the driver.
struct FileNames {
  const char* input;
  const char* output;
};

struct ProgramPaths {
  std::filesystem::path input_file;        // inputs/<input> beside the executable
  std::filesystem::path output_file;       // outputs/<output> beside it
  std::filesystem::path pure_output_path;  // outputs/, with its trailing separator
};

enum class PathsOutcome { ready, no_module, no_path, no_output_parent };

// What the path stage found: its outcome and, when ready, the paths.
struct LocatedPaths {
  PathsOutcome outcome;
  int error;  // for no_output_parent, the errno of the folder's creation
  ProgramPaths paths;
};

// Finds the paths and creates the output folder. An output folder that exists
// already, or that cannot be made for any reason but a missing parent, is no
// failure here.
LocatedPaths build_paths(const FileNames& names);

// The composition alone, from the executable's path; an executable path
// without a folder gives paths relative to the current folder.
ProgramPaths compose_paths(const std::filesystem::path& exe, const FileNames& names);

// The message for no_module and no_path.
std::string paths_failure_message(PathsOutcome outcome);
