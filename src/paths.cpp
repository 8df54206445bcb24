#include "paths.h"

#include <cerrno>

#include "platform.h"

void compose_paths(const std::filesystem::path& exe, const FileNames& names, ProgramPaths& paths) {
  // The executable's folder, not the current working folder.
  const std::filesystem::path current_path = exe.parent_path();
  paths.input_file = current_path / "inputs" / names.input;
  paths.pure_output_path = current_path / "outputs" / "";
  paths.output_file = paths.pure_output_path / names.output;
}

PathsOutcome build_paths(const FileNames& names, ProgramPaths& paths) {
  std::filesystem::path exePath;
  switch (find_executable(exePath)) {
    case ExeLookup::found:
      break;
    case ExeLookup::no_module:
      return PathsOutcome::no_module;
    case ExeLookup::no_path:
      return PathsOutcome::no_path;
  }
  compose_paths(exePath, names, paths);

  // Only a missing parent stops the run; an existing folder is the usual case,
  // and any other trouble shows up when the output file is written.
  const int error = make_folder(paths.pure_output_path);
  if (error == ENOENT) {
    errno = error;
    return PathsOutcome::no_output_parent;
  }
  return PathsOutcome::ready;
}

std::string paths_failure_message(PathsOutcome outcome) {
  switch (outcome) {
    case PathsOutcome::no_module:
      return "Module handle is NULL.\n\n";
    case PathsOutcome::no_path:
      return "Nepodarila sa zistit cesta k exe-suboru.\n";
    case PathsOutcome::ready:
    case PathsOutcome::no_output_parent:
      break;
  }
  return std::string();
}
