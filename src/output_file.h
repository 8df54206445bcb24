// The output file: whether it exists, the overwrite / append / new-name
// dialogue, and writing the report so that a failure leaves what was there.
#pragma once

#include <filesystem>
#include <string>

#include "paths.h"
#include "platform/file_commit.h"

enum class WriteMode { first_write, overwrite, append, new_name };
enum class OutputChoice { chosen, no_choice, no_name };

// What the choice of the output file decided.
struct OutputTarget {
  OutputChoice choice;  // chosen, or why no file was chosen
  WriteMode mode;
  std::filesystem::path file;
  std::string shown_name;  // the name in messages, UTF-8 as typed
};

// The default file, or when it is there already the user's answer to the
// question (ask_about_output_file).
OutputTarget choose_output_file(const ProgramPaths& paths, const std::string& output_name);

// Asks on the console whether to overwrite the output file, append to it or
// write a new file in the output folder. Reads the console's standard input.
OutputTarget ask_about_output_file(const ProgramPaths& paths, const std::string& output_name);

// Writes the report into the chosen file, whole or not at all, through
// commit_file: a regular file (or the end of a chain of symbolic links) gets
// a complete new content, the old one with the report after it for an
// append; a device or FIFO is written as it is. A first write meets a file
// that appeared since the choice with file_exists and leaves it as it is.
CommitOutcome write_output_file(const std::string& report, const OutputTarget& target);

// The message for a choice that did not end in a file, or for a failed write.
std::string output_failure_message(OutputChoice choice);
std::string write_failure_message(const std::string& shown_name);
