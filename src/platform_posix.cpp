// POSIX services: /proc/self/exe, mkdir(2), files replaced by rename(2) and
// locked by flock(2), and the controlling terminal.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "platform.h"

void start_platform() {
  (void)std::signal(SIGXFSZ, SIG_IGN);
}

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

std::FILE* open_for_reading(const std::filesystem::path& file) {
  return std::fopen(file.c_str(), "r");
}

namespace {

bool write_all(int fd, const std::string& data) {
  const char* next = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, next, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

// A new file beside file, with a name no other file has.
int create_temporary(const std::filesystem::path& file, std::filesystem::path& temporary) {
  const std::string stem = "." + file.filename().string() + "." + std::to_string(::getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = file.parent_path() / (stem + "." + std::to_string(attempt) + ".tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

bool replace_file(const std::string& data, const std::filesystem::path& file) {
  struct stat old {};
  const bool existed = ::stat(file.c_str(), &old) == 0;
  // Renaming needs only the folder's permission; the file's own must allow
  // the write too, as an open for writing would ask.
  if (existed && ::access(file.c_str(), W_OK) != 0) return false;

  std::filesystem::path temporary;
  const int fd = create_temporary(file, temporary);
  if (fd < 0) return false;
  bool written = write_all(fd, data);
  // The old report is only given up for a new one that is on the disk.
  if (written && existed) written = ::fchmod(fd, old.st_mode & 07777) == 0 && ::fsync(fd) == 0;
  written = ::close(fd) == 0 && written;
  if (written && ::rename(temporary.c_str(), file.c_str()) == 0) return true;
  (void)::unlink(temporary.c_str());
  return false;
}

bool append_to_file(const std::string& data, const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // Locked from reading the size to the end of the write or its undo, so
  // that runs at once never cut off each other's report.
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  struct stat before {};
  const bool regular = ::fstat(fd, &before) == 0 && S_ISREG(before.st_mode);
  const bool written = write_all(fd, data);
  if (!written && regular) (void)::ftruncate(fd, before.st_size);
  return ::close(fd) == 0 && written;  // closing releases the lock
}

namespace {

// The terminal's settings while the key wait has it in raw mode, for the
// handler that puts them back when a signal ends the wait.
int waiting_tty = -1;
termios settings_before_wait{};
const int ending_signals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
struct sigaction handlers_before_wait[sizeof ending_signals / sizeof ending_signals[0]];

extern "C" void restore_terminal_and_end(int signal_number) {
  (void)::tcsetattr(waiting_tty, TCSANOW, &settings_before_wait);
  // Ended by the same signal with its default action, as without the wait.
  (void)std::signal(signal_number, SIG_DFL);
  (void)std::raise(signal_number);
}

void catch_ending_signals() {
  struct sigaction restore {};
  restore.sa_handler = restore_terminal_and_end;
  (void)sigemptyset(&restore.sa_mask);
  for (std::size_t k = 0; k < sizeof ending_signals / sizeof ending_signals[0]; ++k) {
    (void)::sigaction(ending_signals[k], nullptr, &handlers_before_wait[k]);
    // A signal ignored by whoever started us stays ignored.
    if (handlers_before_wait[k].sa_handler != SIG_IGN) {
      (void)::sigaction(ending_signals[k], &restore, nullptr);
    }
  }
}

void release_ending_signals() {
  for (std::size_t k = 0; k < sizeof ending_signals / sizeof ending_signals[0]; ++k) {
    (void)::sigaction(ending_signals[k], &handlers_before_wait[k], nullptr);
  }
}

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
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return;
  if (::tcgetattr(tty, &settings_before_wait) != 0) {
    ::close(tty);
    return;
  }
  termios raw = settings_before_wait;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  waiting_tty = tty;
  catch_ending_signals();
  // TCSAFLUSH drops keys typed before the wait began.
  if (::tcsetattr(tty, TCSAFLUSH, &raw) == 0) {
    unsigned char key = 0;
    ssize_t got;
    do {
      got = ::read(tty, &key, 1);
    } while (got < 0 && errno == EINTR);
    if (got > 0) drain_key_rest(tty);
    ::tcsetattr(tty, TCSAFLUSH, &settings_before_wait);
  }
  release_ending_signals();
  ::close(tty);
}
