// What a 20 x 20 run must do besides the numbers, and nothing else: the
// floor's start-up, the executable's path, outputs/ made, the input read,
// the existence test, a 10 KB report written to a new file, flushed to the
// disk and renamed into place, and 10 KB on the console. matice cannot be
// quicker than this.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

int main() {
  static char console_buffer[1 << 15];
  (void)std::setvbuf(stdout, console_buffer, _IOFBF, sizeof console_buffer);

  std::string folder(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", &folder[0], folder.size());
  if (length <= 0) return 1;
  folder.resize(static_cast<std::size_t>(length));
  folder.resize(folder.rfind('/') + 1);
  const std::string outputs = folder + "outputs/";
  (void)::mkdir(outputs.c_str(), 0777);

  std::FILE* input = std::fopen((folder + "inputs/MATICE.TXT").c_str(), "r");
  if (input == nullptr) return 1;
  (void)std::setvbuf(input, nullptr, _IONBF, 0);
  char buffer[1 << 15];
  std::size_t read = 0;
  for (std::size_t got = 1; got > 0; read += got) got = std::fread(buffer, 1, sizeof buffer, input);
  (void)std::fclose(input);

  const std::string report_file = outputs + "VYSLEDOK.TXT";
  if (std::FILE* existing = std::fopen(report_file.c_str(), "r")) (void)std::fclose(existing);
  std::string report(10000, ' ');
  for (std::size_t i = 0; i < report.size(); ++i) report[i] = static_cast<char>('0' + i % 10);
  const std::string temporary = outputs + ".VYSLEDOK.TXT.tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0 || ::write(fd, report.data(), report.size()) != static_cast<ssize_t>(report.size()) ||
      ::fsync(fd) != 0 || ::close(fd) != 0 ||
      std::rename(temporary.c_str(), report_file.c_str()) != 0) {
    return 1;
  }
  std::cout << report << read << '\n' << std::flush;
  return 0;
}
