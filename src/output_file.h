// The output file: whether it exists, the overwrite / append / new-name
// dialogue, and writing the report so that a failure leaves what was there.
#pragma once

#include <filesystem>
#include <string>

enum class WriteMode { write, append };
enum class OutputChoice { chosen, no_choice, no_name };

// Decides the output file. When output_file exists, asks on the console
// whether to overwrite it, append to it or write a new file in
// pure_output_path, whose name replaces output_file and shown_name. Reads the
// console's standard input.
OutputChoice choose_output_file(const std::filesystem::path& pure_output_path,
                                std::filesystem::path& output_file, std::string& shown_name,
                                WriteMode& mode);

// Writes the report into the file, whole or not at all. A regular file (or
// the end of a chain of symbolic links) is replaced by a complete new file;
// an append is undone when it fails; a device or folder is written as it is.
bool write_output_file(const std::string& report, const std::filesystem::path& output_file,
                       WriteMode mode);

// The message for a choice that did not end in a file, or for a failed write.
std::string output_failure_message(OutputChoice choice);
std::string write_failure_message(const std::string& shown_name);
