// matice: reads two matrices from inputs/MATICE.TXT beside the executable,
// multiplies them in single precision, shows the report and saves it in
// outputs/. Every failure ends with a message and exit status 1.
#include <cerrno>
#include <cstdio>
#include <string>

#include "input_file.h"
#include "matrix.h"
#include "output_file.h"
#include "paths.h"
#include "platform/console.h"
#include "platform/files.h"
#include "report.h"

namespace {

// The dialogue's texts may hold the name the user typed: shown with their
// letters, and at once, since an answer or a wait follows.
void show_at_once(const std::string& text) {
  show_text(text);
  flush_console();
}

int fail_with(const std::string& message) {
  show_text(message);
  wait_key();
  return 1;
}

}  // namespace

int main() {
  guard_writes();

  write_console(
      "\nTento program nacita z textoveho suboru matice A a B\n"
      "a maticu C=A*B vypise na obrazovku a do textoveho suboru.\n\n");

  const FileNames names{"MATICE.TXT", "VYSLEDOK.TXT"};
  const LocatedPaths located = build_paths(names);
  if (located.outcome == PathsOutcome::no_output_parent) {
    // The one failure without the key wait: the program's own folder is gone.
    flush_console();
    errno = located.error;
    std::perror("_mkdir error");
    return 1;
  }
  if (located.outcome != PathsOutcome::ready) {
    return fail_with(paths_failure_message(located.outcome));
  }
  const ProgramPaths& paths = located.paths;

  const MatrixInput input = load_matrices(paths.input_file);
  if (input.outcome != InputOutcome::success) {
    return fail_with(input_failure_message(input.outcome, input.bad_line, names.input));
  }

  const Matrix C = multiply(input.A, input.B);
  const MatrixText A_text = format_matrix(input.A);
  const MatrixText B_text = format_matrix(input.B);
  const MatrixText C_text = format_matrix(C);
  write_console(console_report(A_text, B_text, C_text));
  // On the screen before anything that may wait, such as another run's lock.
  flush_console();

  const SavedReport saved = save_report(file_report(A_text, B_text, C_text), paths, names.output,
                                        Dialogue{typed_input(), show_at_once});
  if (!saved.saved) return fail_with(saved.message);

  wait_key();
  return console_written() ? 0 : 1;  // a report that could not be shown is a failure too
}
