// matice: reads two matrices from inputs/MATICE.TXT beside the executable,
// multiplies them in single precision, shows the report and saves it in
// outputs/. Every failure ends with a message and exit status 1.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "matrix.h"
#include "paths.h"
#include "platform.h"
#include "report.h"

namespace {

int fail_with(const std::string& message) {
  std::cout << message;
  wait_key();
  return 1;
}

}  // namespace

int main() {
  std::cout << "\nTento program nacita z textoveho suboru matice A a B\n"
            << "a maticu C=A*B vypise na obrazovku a do textoveho suboru.\n\n";

  std::filesystem::path input_file;
  std::filesystem::path output_file;
  std::filesystem::path pure_output_path;
  build_paths("MATICE.TXT", input_file, "VYSLEDOK.TXT", output_file, pure_output_path);

  Matrix A;
  Matrix B;
  Matrix C;
  int m = 0;
  int n = 0;
  int r = 0;
  int s = 0;
  int bad_line = 0;
  const InputOutcome outcome = load_matrices(input_file, A, m, n, B, r, s, bad_line);
  if (outcome != InputOutcome::success) return fail_with(input_failure_message(outcome, bad_line));

  multiply(A, m, n, B, s, C);
  RowTexts A_rows;
  RowTexts B_rows;
  RowTexts C_rows;
  format_rows(A, m, n, A_rows);
  format_rows(B, r, s, B_rows);
  format_rows(C, m, s, C_rows);
  render_console(std::cout, A_rows, m, B_rows, r, C_rows);

  std::string shown_name = "VYSLEDOK.TXT";
  WriteMode mode = WriteMode::write;
  const OutputChoice choice = choose_output_file(output_file, pure_output_path, shown_name, mode);
  if (choice != OutputChoice::chosen) return fail_with(output_failure_message(choice));

  if (!write_output_file(output_file, mode, file_report(A_rows, m, B_rows, r, C_rows))) {
    return fail_with(write_failure_message(shown_name));
  }

  wait_key();
  // A report that could not be shown is a failure too.
  return std::ferror(stdout) != 0 || !std::cout ? 1 : 0;
}
