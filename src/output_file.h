// The output file: whether it exists, the overwrite / append / new-name
// dialogue, and writing the report so that a failure leaves what was there.
#pragma once

#include <filesystem>
#include <string>

#include "paths.h"
#include "platform/file_commit.h"
#include "typed_input.h"

enum class WriteMode { first_write, overwrite, append, new_name };
enum class OutputChoice { chosen, no_choice, no_name };

// What the choice of the output file decided: the file, how it is written,
// and the name that messages show.
struct OutputTarget {
  OutputChoice choice;  // chosen, or why no file was chosen
  WriteMode mode;
  std::filesystem::path file;
  std::string shown_name;  // the name in messages, UTF-8 as typed
};

// What saving the report came to: saved, or the message that says why not.
struct SavedReport {
  bool saved;
  std::string message;  // UTF-8; may hold the name the user typed
};

// The whole output stage: chooses the file (asking through answers when it
// is there already), writes the report into it whole or not at all, and
// when a first write meets a file that another run wrote meanwhile, asks
// about that file as if it had been there from the start.
SavedReport save_report(const std::string& report, const ProgramPaths& paths,
                        const std::string& output_name, TypedInput& answers);

// The default file, or when it is there already the user's answer to the
// question (ask_about_output_file).
OutputTarget choose_output_file(const ProgramPaths& paths, const std::string& output_name,
                                TypedInput& answers);

// Asks on the console whether to overwrite the output file, append to it or
// write a new file in the output folder, and reads the answers.
OutputTarget ask_about_output_file(const ProgramPaths& paths, const std::string& output_name,
                                   TypedInput& answers);

// Writes the report into the chosen file through commit_file. A first write
// meets a file that appeared since the choice with file_exists and leaves it
// as it is. A wait for another writer's lock is told on the console.
CommitOutcome write_output_file(const std::string& report, const OutputTarget& target);

// The message for a choice that did not end in a file, or for a failed write.
std::string output_failure_message(OutputChoice choice);
std::string write_failure_message(const std::string& shown_name);
// Shown once when the file's lock has been held by another writer for about
// a second; the run waits on.
std::string lock_wait_message(const std::string& shown_name);
