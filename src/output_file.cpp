#include "output_file.h"

#include <filesystem>

#include "platform/file_commit.h"
#include "platform/files.h"
#include "typed_input.h"

namespace {

enum class OutputChoice { chosen, no_choice, no_name };

// What the choice of the output file decided: the file, how it is written,
// and the name that messages show.
struct OutputTarget {
  OutputChoice choice;  // chosen, or why no file was chosen
  CommitMode mode;
  std::filesystem::path file;
  std::string shown_name;  // the name in messages, UTF-8 as typed
};

// Asks whether to overwrite the output file, append to it or write a new
// file in the output folder, and reads the answers.
OutputTarget ask_about_output_file(const ProgramPaths& paths, const std::string& output_name,
                                   const Dialogue& dialogue) {
  OutputTarget target{OutputChoice::chosen, CommitMode::replace, paths.output_file, output_name};
  std::string prompt = "\nVystupny subor " + output_name + " uz existuje.\n\n" +
                       "  1. Chcete prepisat tento subor?\n" +
                       "  2. Chcete pripisat nove vysledky na koniec tohto suboru?\n" +
                       "  3. Chcete zadat novy nazov pre vystupny subor?\n\n";
  int choice = 0;
  for (;;) {
    dialogue.show(prompt + "Volba=");
    prompt.clear();
    const NumberRead read = read_number(dialogue.answers);
    if (read.outcome == TypedNumber::end) {
      target.choice = OutputChoice::no_choice;
      return target;
    }
    if (read.outcome == TypedNumber::number) {
      choice = read.value;
      if (choice >= 1 && choice <= 3) break;
      continue;
    }
    // Not a number: the rest of the line goes, and the prompt comes again.
    skip_line(dialogue.answers);
  }
  if (choice == 2) target.mode = CommitMode::append;
  if (choice != 3) return target;

  dialogue.show(
      "\nNapiste novy nazov suboru s maximalne 8 znakmi a "
      "bez pripony: ");
  const NameRead read = read_name(dialogue.answers, 8);
  if (!read.read) {
    target.choice = OutputChoice::no_name;
    return target;
  }
  const std::string typed =
      read.name.substr(0, read.name.find('\0'));  // a path ends at its first NUL
  // Taken as typed: the name joins the folder's text, whatever it holds.
  // The joined text is parsed afresh, so that a name such as ../kopia has
  // the folder it leads to as its parent, where its lock file then lies
  // (libstdc++'s += keeps the parts of the folder's path as they were).
  target.shown_name = typed + ".txt";
  target.file = std::filesystem::path(paths.pure_output_path.native() +
                                      std::filesystem::u8path(target.shown_name).native());
  return target;
}

// The default file as a first write, or when it is there already the
// user's answer to the question.
OutputTarget choose_output_file(const ProgramPaths& paths, const std::string& output_name,
                                const Dialogue& dialogue) {
  if (!file_present(paths.output_file)) {
    return OutputTarget{OutputChoice::chosen, CommitMode::create, paths.output_file, output_name};
  }
  return ask_about_output_file(paths, output_name, dialogue);
}

// Shown once when another run has held the file's lock for about a second,
// and once more after about half a minute; the run waits on.
std::string lock_wait_message(const std::string& shown_name, WaitNotice notice) {
  if (notice == WaitNotice::still_waiting) {
    return "Ak cakanie nekonci, zatvorte ine okno alebo program, ktory do suboru zapisuje.\n";
  }
  return "Subor " + shown_name + " prave zapisuje iny program. Cakam...\n";
}

CommitResult write_output_file(const std::string& report, const OutputTarget& target,
                               const Dialogue& dialogue) {
  return commit_file(report, target.file, target.mode, [&](WaitNotice notice) {
    dialogue.show(lock_wait_message(target.shown_name, notice));
  });
}

std::string output_failure_message(OutputChoice choice) {
  return choice == OutputChoice::no_choice ? "\nVolba nebola zadana.\n"
                                           : "\nNazov suboru nebol zadany.\n";
}

std::string write_failure_message(const std::string& shown_name) {
  return "Do vystupneho suboru " + shown_name + " sa nepodarilo zapisat.\n";
}

// A killed run's lock file as the user finds it: in the output folder by
// that folder's name, elsewhere (where a link leads) by its whole path.
std::string shown_lock_file(const std::filesystem::path& lock, const ProgramPaths& paths) {
  const std::filesystem::path outputs = paths.pure_output_path.parent_path();
  std::error_code ignored;
  if (std::filesystem::equivalent(lock.parent_path(), outputs, ignored)) {
    return (outputs.filename() / lock.filename()).u8string();
  }
  return lock.u8string();
}

}  // namespace

SavedReport save_report(const std::string& report, const ProgramPaths& paths,
                        const std::string& output_name, const Dialogue& dialogue) {
  OutputTarget target = choose_output_file(paths, output_name, dialogue);
  if (target.choice != OutputChoice::chosen) {
    return SavedReport{false, output_failure_message(target.choice)};
  }
  CommitResult written = write_output_file(report, target, dialogue);
  if (written.outcome == CommitOutcome::file_exists) {
    // Another run wrote the file since it was found missing: it is asked
    // about as if it had been there from the start.
    target = ask_about_output_file(paths, output_name, dialogue);
    if (target.choice != OutputChoice::chosen) {
      return SavedReport{false, output_failure_message(target.choice)};
    }
    written = write_output_file(report, target, dialogue);
  }
  if (written.outcome == CommitOutcome::done) return SavedReport{true, std::string()};
  std::string message = write_failure_message(target.shown_name);
  if (written.outcome == CommitOutcome::held) {
    message += "Subor je otvoreny v inom programe. Zatvorte ho a spustite program znova.\n";
  }
  if (written.outcome == CommitOutcome::stale_lock) {
    message += "Zmazte subor " + shown_lock_file(written.stale_lock, paths) +
               ", ktory zostal po prerusenom zapise.\n";
  }
  return SavedReport{false, message};
}
