#include "paths.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform.h"

void compose_paths(const std::filesystem::path& exe, const char* input_name,
                   std::filesystem::path& input_file, const char* output_name,
                   std::filesystem::path& output_file, std::filesystem::path& pure_output_path) {
  const std::filesystem::path current_path = exe.parent_path();
  input_file = current_path / "inputs" / input_name;
  pure_output_path = current_path / "outputs" / "";
  output_file = pure_output_path / output_name;
}

void build_paths(const char* input_name, std::filesystem::path& input_file,
                 const char* output_name, std::filesystem::path& output_file,
                 std::filesystem::path& pure_output_path) {
  std::filesystem::path exe;
  switch (find_executable(exe)) {
    case ExeLookup::found:
      break;
    case ExeLookup::no_module:
      std::cout << "Module handle is NULL.\n" << std::endl;
      wait_key();
      std::exit(1);
    case ExeLookup::no_path:
      std::cout << "Nepodarila sa zistit cesta k exe-suboru.\n";
      wait_key();
      std::exit(1);
  }
  compose_paths(exe, input_name, input_file, output_name, output_file, pure_output_path);

  // Only a missing parent stops the run; an existing folder is the usual case,
  // and any other trouble shows up when the output file is written.
  const int error = make_folder(pure_output_path);
  if (error == ENOENT) {
    std::cout.flush();
    errno = error;
    std::perror("_mkdir error");
    std::exit(1);
  }
}
