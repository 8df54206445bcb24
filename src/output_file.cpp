#include "output_file.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <system_error>

#include "platform.h"

namespace {

// The existence test: the file can be opened for reading.
bool file_readable(const std::filesystem::path& file) {
  std::FILE* handle = open_for_reading(file);
  if (handle == nullptr) return false;
  (void)std::fclose(handle);  // opened only to test it
  return true;
}

// Where a write to file lands: symbolic links followed to their end, which
// may not exist yet.
std::filesystem::path link_target(const std::filesystem::path& file) {
  std::filesystem::path target = file;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(target, error))) break;
    const std::filesystem::path link = std::filesystem::read_symlink(target, error);
    if (error) break;
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
  return target;
}

// A device, a FIFO or a folder is never replaced: the write goes to it.
bool write_in_place(const std::string& report, const std::filesystem::path& file) {
  std::ofstream out(file);
  out << report;
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

OutputChoice choose_output_file(const std::filesystem::path& pure_output_path,
                                std::filesystem::path& output_file, std::string& shown_name,
                                WriteMode& mode) {
  mode = WriteMode::write;
  if (!file_readable(output_file)) return OutputChoice::chosen;

  std::cout << "\nVystupny subor VYSLEDOK.TXT uz existuje.\n\n"
            << "  1. Chcete prepisat tento subor?\n"
            << "  2. Chcete pripisat nove vysledky na koniec tohto suboru?\n"
            << "  3. Chcete zadat novy nazov pre vystupny subor?\n\n";
  int choice = 0;
  for (;;) {
    std::cout << "Volba=" << std::flush;
    if (std::cin >> choice) {
      if (choice >= 1 && choice <= 3) break;
      continue;
    }
    if (std::cin.eof()) return OutputChoice::no_choice;
    // Not a number: the rest of the line goes, and the prompt comes again.
    std::cin.clear();
    std::cin.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  if (choice == 2) mode = WriteMode::append;
  if (choice != 3) return OutputChoice::chosen;

  std::cout << "\nNapiste novy nazov suboru s maximalne 8 znakmi a "
            << "bez pripony: " << std::flush;
  (void)std::fflush(stdout);  // a failed write shows in ferror(stdout) at the end
  // std::cin and scanf may share standard input: the streams are synced with
  // stdio, so cin has buffered nothing that scanf would miss.
  char typed[8 + 1];
  if (std::scanf("%8s", typed) != 1) return OutputChoice::no_name;
  // Taken as typed: the name joins the folder's text, whatever it holds.
  shown_name = std::string(typed) + ".txt";
  output_file = pure_output_path;
  output_file += shown_name;
  return OutputChoice::chosen;
}

bool write_output_file(const std::string& report, const std::filesystem::path& output_file,
                       WriteMode mode) {
  if (mode == WriteMode::append) return append_to_file(report, output_file);
  const std::filesystem::path target = link_target(output_file);
  std::error_code error;
  const std::filesystem::file_type type = std::filesystem::status(target, error).type();
  if (type == std::filesystem::file_type::regular ||
      type == std::filesystem::file_type::not_found) {
    return replace_file(report, target);
  }
  return write_in_place(report, output_file);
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
