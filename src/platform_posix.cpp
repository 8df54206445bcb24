// POSIX services: /proc/self/exe, mkdir(2) and the controlling terminal.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "platform.h"

ExeLookup find_executable(std::filesystem::path& exe) {
  // Ask again with a larger buffer until the whole path fits.
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", &buffer[0], buffer.size());
    if (length <= 0) return ExeLookup::no_path;
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      exe = buffer;
      return ExeLookup::found;
    }
    buffer.resize(buffer.size() * 2);
  }
}

int make_folder(const std::filesystem::path& folder) {
  return ::mkdir(folder.c_str(), 0777) == 0 ? 0 : errno;
}

bool file_readable(const std::filesystem::path& file) {
  std::FILE* handle = std::fopen(file.c_str(), "r");
  if (handle == nullptr) return false;
  (void)std::fclose(handle);  // opened only to test it
  return true;
}

bool truncate_file(const std::filesystem::path& file, std::uintmax_t size) {
  return ::truncate(file.c_str(), static_cast<off_t>(size)) == 0;
}

namespace {

// Reads whatever else the terminal sent with the first byte of a key, so that
// an arrow or function key, or a multi-byte character, is one key press.
void drain_key_rest(int tty) {
  pollfd ready{tty, POLLIN, 0};
  unsigned char rest[64];
  while (::poll(&ready, 1, 30) > 0 && (ready.revents & POLLIN) != 0) {
    if (::read(tty, rest, sizeof rest) <= 0) break;
  }
}

}  // namespace

void wait_key() {
  std::cout.flush();
  (void)std::fflush(stdout);  // a failed write shows in ferror(stdout) at the end

  // The keyboard itself, not standard input: text left unread in standard
  // input must not end the wait.
  int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return;
  termios saved{};
  if (::tcgetattr(tty, &saved) != 0) {
    ::close(tty);
    return;
  }
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSAFLUSH drops keys typed before the wait began.
  if (::tcsetattr(tty, TCSAFLUSH, &raw) == 0) {
    unsigned char key = 0;
    ssize_t got;
    do {
      got = ::read(tty, &key, 1);
    } while (got < 0 && errno == EINTR);
    if (got > 0) drain_key_rest(tty);
    ::tcsetattr(tty, TCSAFLUSH, &saved);
  }
  ::close(tty);
}
