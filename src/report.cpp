#include "report.h"

#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <limits>
#include <system_error>

#include "platform.h"

namespace {

void write_entry(std::ostream& os, float value) { os << std::setw(8) << value; }

// Rows of A and B, and of C in the file: entries, then a line end and two
// blanks, so the next row lines up under the two-character label.
void write_rows(std::ostream& os, const Matrix X, int rows, int columns) {
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < columns; ++j) write_entry(os, X[i][j]);
    os << "\n  ";
  }
}

void write_inputs(std::ostream& os, const Matrix A, int m, int n, const Matrix B, int r, int s) {
  os << "\nA:";
  write_rows(os, A, m, n);
  os << "\nB:";
  write_rows(os, B, r, s);
  os << "\nVysledna matica C=A*B je:\n";
}

}  // namespace

void render_console(std::ostream& os, const Matrix A, int m, int n, const Matrix B, int r, int s,
                    const Matrix C) {
  os << "Z textoveho suboru sa nacitali 2 matice.\n";
  os << std::fixed << std::setprecision(2);
  write_inputs(os, A, m, n, B, r, s);
  os << "\n";
  for (int i = 0; i < m; ++i) {
    os << "  ";
    for (int j = 0; j < s; ++j) write_entry(os, C[i][j]);
    os << "\n";
  }
}

void render_file(std::ostream& os, const Matrix A, int m, int n, const Matrix B, int r, int s,
                 const Matrix C) {
  os << "Z textoveho suboru sa nacitali 2 matice.\n";
  os << std::fixed << std::setprecision(2);
  write_inputs(os, A, m, n, B, r, s);
  os << "\nC:";
  write_rows(os, C, m, s);
  os << "\n";
}

OutputChoice choose_output_file(std::filesystem::path& output_file,
                                const std::filesystem::path& pure_output_path,
                                std::string& shown_name, WriteMode& mode) {
  mode = WriteMode::write;
  if (!file_readable(output_file)) return OutputChoice::chosen;

  std::cout << "\nVystupny subor VYSLEDOK.TXT uz existuje.\n\n"
            << "  1. Chcete prepisat tento subor?\n"
            << "  2. Chcete pripisat nove vysledky na koniec tohto suboru?\n"
            << "  3. Chcete zadat novy nazov pre vystupny subor?\n\n";
  int i = 0;
  for (;;) {
    std::cout << "Volba=" << std::flush;
    if (std::cin >> i) {
      if (i >= 1 && i <= 3) break;
      continue;
    }
    if (std::cin.eof()) return OutputChoice::no_choice;
    // Not a number: the rest of the line goes, and the prompt comes again.
    std::cin.clear();
    std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  if (i == 2) mode = WriteMode::append;
  if (i != 3) return OutputChoice::chosen;

  std::cout << "\nNapiste novy nazov suboru s maximalne 8 znakmi a "
            << "bez pripony: " << std::flush;
  std::fflush(stdout);
  char typed[8 + 1];
  if (std::scanf("%8s", typed) != 1) return OutputChoice::no_name;
  const std::string name = typed;
  // The file must stay in the output folder: no folder part in the name.
  if (name.find_first_of("/\\:") != std::string::npos) return OutputChoice::bad_name;
  shown_name = name + ".txt";
  output_file = pure_output_path / shown_name;
  return OutputChoice::chosen;
}

bool write_output_file(const std::filesystem::path& output_file, WriteMode mode,
                       const std::string& report) {
  std::error_code error;
  const bool existed = std::filesystem::exists(output_file, error);
  const bool regular = existed && std::filesystem::is_regular_file(output_file, error);
  const std::uintmax_t old_size = regular ? std::filesystem::file_size(output_file, error) : 0;
  const bool size_known = regular && !error;

  std::ofstream out(output_file, mode == WriteMode::append ? std::ios::app : std::ios::out);
  out << report;
  out.close();
  if (out) return true;

  if (!existed) {
    std::filesystem::remove(output_file, error);
  } else if (mode == WriteMode::append && size_known) {
    truncate_file(output_file, old_size);
  }
  return false;
}

std::string output_failure_message(OutputChoice choice) {
  switch (choice) {
    case OutputChoice::chosen:
      break;
    case OutputChoice::no_choice:
      return "\nVolba nebola zadana.\n";
    case OutputChoice::no_name:
      return "\nNazov suboru nebol zadany.\n";
    case OutputChoice::bad_name:
      return "\nNazov suboru nesmie obsahovat znaky / \\ ani :\n";
  }
  return std::string();
}

std::string write_failure_message(const std::string& shown_name) {
  return "Do vystupneho suboru " + shown_name + " sa nepodarilo zapisat.\n";
}
