#include "output_file.h"

#include <fstream>
#include <iostream>

#include "platform/console.h"
#include "platform/file_commit.h"
#include "platform/files.h"
#include "typed_input.h"

namespace {

// A device or a FIFO is never replaced: the write goes to it.
bool write_in_place(const std::string& report, const std::filesystem::path& file, bool append) {
  std::ofstream out(file, append ? std::ios::app : std::ios::out);
  out << report;
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

OutputTarget choose_output_file(const ProgramPaths& paths, const std::string& output_name) {
  if (!file_present(paths.output_file)) {
    return OutputTarget{OutputChoice::chosen, WriteMode::first_write, paths.output_file,
                        output_name};
  }
  return ask_about_output_file(paths, output_name);
}

OutputTarget ask_about_output_file(const ProgramPaths& paths, const std::string& output_name) {
  OutputTarget target{OutputChoice::chosen, WriteMode::overwrite, paths.output_file, output_name};
  std::cout << "\nVystupny subor " << output_name << " uz existuje.\n\n"
            << "  1. Chcete prepisat tento subor?\n"
            << "  2. Chcete pripisat nove vysledky na koniec tohto suboru?\n"
            << "  3. Chcete zadat novy nazov pre vystupny subor?\n\n";
  TypedInput input = standard_typed_input();
  int choice = 0;
  for (;;) {
    std::cout << "Volba=";
    flush_console();
    const TypedNumber read = read_number(input, choice);
    if (read == TypedNumber::end) {
      target.choice = OutputChoice::no_choice;
      return target;
    }
    if (read == TypedNumber::number) {
      if (choice >= 1 && choice <= 3) break;
      continue;
    }
    // Not a number: the rest of the line goes, and the prompt comes again.
    skip_line(input);
  }
  if (choice == 2) target.mode = WriteMode::append;
  if (choice != 3) return target;

  std::cout << "\nNapiste novy nazov suboru s maximalne 8 znakmi a "
            << "bez pripony: ";
  flush_console();
  std::string typed;
  if (!read_name(input, 8, typed)) {
    target.choice = OutputChoice::no_name;
    return target;
  }
  typed = typed.substr(0, typed.find('\0'));  // a path ends at its first NUL
  // Taken as typed: the name joins the folder's text, whatever it holds.
  target.mode = WriteMode::new_name;
  target.shown_name = typed + ".txt";
  target.file = paths.pure_output_path;
  target.file += std::filesystem::u8path(target.shown_name);
  return target;
}

CommitOutcome write_output_file(const std::string& report, const OutputTarget& target) {
  std::filesystem::path file;
  FileKind kind = FileKind::missing;
  if (!find_write_target(target.file, file, kind)) return CommitOutcome::failed;
  const bool append = target.mode == WriteMode::append;
  if (kind == FileKind::other) {
    return write_in_place(report, file, append) ? CommitOutcome::done : CommitOutcome::failed;
  }
  const CommitMode mode = target.mode == WriteMode::first_write ? CommitMode::create
                          : append                              ? CommitMode::append
                                                                : CommitMode::replace;
  return commit_file(report, file, mode);
}

std::string output_failure_message(OutputChoice choice) {
  switch (choice) {
    case OutputChoice::chosen:
      break;
    case OutputChoice::no_choice:
      return "\nVolba nebola zadana.\n";
    case OutputChoice::no_name:
      return "\nNazov suboru nebol zadany.\n";
  }
  return std::string();
}

std::string write_failure_message(const std::string& shown_name) {
  return "Do vystupneho suboru " + shown_name + " sa nepodarilo zapisat.\n";
}
