#include "paths.h"

#include <cerrno>

#include "platform/files.h"

ProgramPaths compose_paths(const std::filesystem::path& exe, const FileNames& names) {
  using Text = std::filesystem::path::string_type;
  constexpr auto separator = std::filesystem::path::preferred_separator;
  // The executable's folder, not the current working folder, with its
  // separator. The paths are joined as text and parsed once each: joining
  // paths part by part took more instructions than the whole output stage.
  const Text folder = folder_text(exe);
  const auto text_of = [](const char* name) { return std::filesystem::path(name).native(); };
  ProgramPaths paths;
  paths.input_file = folder + text_of("inputs") + separator + text_of(names.input);
  paths.pure_output_path = folder + text_of("outputs") + separator;
  paths.output_file = paths.pure_output_path.native() + text_of(names.output);
  return paths;
}

LocatedPaths build_paths(const FileNames& names) {
  LocatedPaths located{PathsOutcome::ready, 0, ProgramPaths{}};
  const FoundExecutable found = find_executable();
  switch (found.outcome) {
    case ExeLookup::found:
      break;
    case ExeLookup::no_module:
      located.outcome = PathsOutcome::no_module;
      return located;
    case ExeLookup::no_path:
      located.outcome = PathsOutcome::no_path;
      return located;
  }
  located.paths = compose_paths(found.exe, names);

  // Only a missing parent stops the run; an existing folder is the usual case,
  // and any other trouble shows up when the output file is written.
  const int error = make_folder(located.paths.pure_output_path);
  if (error == ENOENT) {
    located.outcome = PathsOutcome::no_output_parent;
    located.error = error;
  }
  return located;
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
