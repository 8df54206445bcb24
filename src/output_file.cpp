#include "output_file.h"

#include "platform/console.h"
#include "platform/file_commit.h"
#include "platform/files.h"

SavedReport save_report(const std::string& report, const ProgramPaths& paths,
                        const std::string& output_name, TypedInput& answers) {
  // A report that an earlier version lost in a backup is back before the
  // question whether it exists.
  restore_lost_report(paths.output_file);
  OutputTarget target = choose_output_file(paths, output_name, answers);
  if (target.choice != OutputChoice::chosen) {
    return SavedReport{false, output_failure_message(target.choice)};
  }
  CommitOutcome written = write_output_file(report, target);
  if (written == CommitOutcome::file_exists) {
    // Another run wrote the file since it was found missing: it is asked
    // about as if it had been there from the start.
    target = ask_about_output_file(paths, output_name, answers);
    if (target.choice != OutputChoice::chosen) {
      return SavedReport{false, output_failure_message(target.choice)};
    }
    written = write_output_file(report, target);
  }
  if (written == CommitOutcome::done) return SavedReport{true, std::string()};
  std::string message = write_failure_message(target.shown_name);
  if (written == CommitOutcome::held) {
    message += "Subor je otvoreny v inom programe. Zatvorte ho a spustite program znova.\n";
  }
  return SavedReport{false, message};
}

OutputTarget choose_output_file(const ProgramPaths& paths, const std::string& output_name,
                                TypedInput& answers) {
  if (!file_present(paths.output_file)) {
    return OutputTarget{OutputChoice::chosen, WriteMode::first_write, paths.output_file,
                        output_name};
  }
  return ask_about_output_file(paths, output_name, answers);
}

OutputTarget ask_about_output_file(const ProgramPaths& paths, const std::string& output_name,
                                   TypedInput& answers) {
  OutputTarget target{OutputChoice::chosen, WriteMode::overwrite, paths.output_file, output_name};
  write_console("\nVystupny subor " + output_name + " uz existuje.\n\n" +
                "  1. Chcete prepisat tento subor?\n" +
                "  2. Chcete pripisat nove vysledky na koniec tohto suboru?\n" +
                "  3. Chcete zadat novy nazov pre vystupny subor?\n\n");
  int choice = 0;
  for (;;) {
    write_console("Volba=");
    flush_console();
    const TypedNumber read = read_number(answers, choice);
    if (read == TypedNumber::end) {
      target.choice = OutputChoice::no_choice;
      return target;
    }
    if (read == TypedNumber::number) {
      if (choice >= 1 && choice <= 3) break;
      continue;
    }
    // Not a number: the rest of the line goes, and the prompt comes again.
    skip_line(answers);
  }
  if (choice == 2) target.mode = WriteMode::append;
  if (choice != 3) return target;

  write_console(
      "\nNapiste novy nazov suboru s maximalne 8 znakmi a "
      "bez pripony: ");
  flush_console();
  std::string typed;
  if (!read_name(answers, 8, typed)) {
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
  const CommitMode mode = target.mode == WriteMode::first_write ? CommitMode::create
                          : target.mode == WriteMode::append    ? CommitMode::append
                                                                : CommitMode::replace;
  // Another run, or a program that holds the file, may keep the write
  // waiting: the user is told why, once, and the wait goes on.
  return commit_file(report, target.file, mode, [&target] {
    write_console(lock_wait_message(target.shown_name));
    flush_console();
  });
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

std::string lock_wait_message(const std::string& shown_name) {
  return "Subor " + shown_name + " prave zapisuje iny program. Cakam...\n";
}

std::string write_failure_message(const std::string& shown_name) {
  return "Do vystupneho suboru " + shown_name + " sa nepodarilo zapisat.\n";
}
