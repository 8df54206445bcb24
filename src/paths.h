// Where the program's files live: beside its own executable, whatever the
// current folder is.
#pragma once

#include <filesystem>

// Fills input_file (inputs/ beside the executable), output_file and
// pure_output_path (outputs/, with its trailing separator), and creates the
// output folder. Ends the process with status 1 when the executable's path is
// unavailable or the output folder's parent is missing.
void build_paths(const char* input_name, std::filesystem::path& input_file,
                 const char* output_name, std::filesystem::path& output_file,
                 std::filesystem::path& pure_output_path);

// The composition alone, from the executable's path; an executable path
// without a folder gives paths relative to the current folder.
void compose_paths(const std::filesystem::path& exe, const char* input_name,
                   std::filesystem::path& input_file, const char* output_name,
                   std::filesystem::path& output_file, std::filesystem::path& pure_output_path);
