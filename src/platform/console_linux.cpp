// Linux console: standard input and output as they are, and the key wait on
// the controlling terminal.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/console_system.h"
#include "platform/system_calls_linux.h"

namespace {

// Standard input read through a buffer of the program's own, so that a read
// that a signal interrupts is made again.
char typed_bytes[4096];

}  // namespace

void forget_typed_input() {
  // Nothing is kept but the bytes, which the source points into.
}

bool refill_typed_input(CharSource& source) {
  const ssize_t got = robust_read(STDIN_FILENO, typed_bytes, sizeof typed_bytes);
  if (got <= 0) {
    // The end stays the end: a terminal would hand out more after Ctrl+D.
    source.refill = nullptr;
    return false;
  }
  source.next = typed_bytes;
  source.end = typed_bytes + got;
  return true;
}

void guard_writes() {
  (void)std::signal(SIGXFSZ, SIG_IGN);
  (void)std::signal(SIGPIPE, SIG_IGN);
}

bool write_standard_output(const char* first, std::size_t first_size, const char* second,
                           std::size_t second_size) {
  return robust_write_both(STDOUT_FILENO, first, first_size, second, second_size);
}

void show_text(const std::string& utf8) {
  write_console(utf8);
}

namespace {

// The terminal while the key wait has it in raw mode, for the handlers that
// put it back when a signal ends or stops the process during the wait.
int waiting_tty = -1;
termios settings_before_wait{};
termios raw_settings{};

// Every signal whose default action ends the process (SIGPIPE and SIGXFSZ
// are ignored from the start), and the real-time ones, which end it too.
const int classic_ending_signals[] = {SIGTERM, SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1, SIGUSR2,
                                      SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGABRT, SIGBUS,
                                      SIGFPE,  SIGILL,  SIGSEGV,   SIGSYS,  SIGTRAP, SIGIO};
// These are the signals whose default action stops the process.
const int stopping_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
struct sigaction handlers_before_wait[NSIG];

template <typename Visit>
void for_each_handled_signal(Visit visit) {
  for (const int signal_number : classic_ending_signals) visit(signal_number, false);
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    visit(signal_number, false);
  }
  for (const int signal_number : stopping_signals) visit(signal_number, true);
}

extern "C" void restore_terminal_and_end(int signal_number) {
  (void)::tcsetattr(waiting_tty, TCSANOW, &settings_before_wait);
  // Ended by the same signal with its default action, as without the wait.
  (void)std::signal(signal_number, SIG_DFL);
  (void)std::raise(signal_number);
}

extern "C" void restore_terminal_and_stop(int signal_number) {
  const int saved_errno = errno;
  (void)::tcsetattr(waiting_tty, TCSANOW, &settings_before_wait);
  struct sigaction ours {};
  (void)::sigaction(signal_number, nullptr, &ours);
  (void)std::signal(signal_number, SIG_DFL);
  sigset_t only_this;
  (void)sigemptyset(&only_this);
  (void)sigaddset(&only_this, signal_number);
  (void)::sigprocmask(SIG_UNBLOCK, &only_this, nullptr);
  (void)std::raise(signal_number);  // stops here until continued
  (void)::sigprocmask(SIG_BLOCK, &only_this, nullptr);
  (void)::sigaction(signal_number, &ours, nullptr);
  // Continued: the wait goes on as it was.
  (void)::tcsetattr(waiting_tty, TCSAFLUSH, &raw_settings);
  errno = saved_errno;
}

void catch_signals_during_wait() {
  struct sigaction catching {};
  // An interrupted call of the wait's own is made again.
  catching.sa_flags = SA_RESTART;
  // No handler runs inside another, and one that changes the terminal from
  // the background is not stopped for it.
  (void)sigemptyset(&catching.sa_mask);
  for_each_handled_signal(
      [&](int signal_number, bool) { (void)sigaddset(&catching.sa_mask, signal_number); });
  for_each_handled_signal([&](int signal_number, bool stops) {
    struct sigaction& before = handlers_before_wait[signal_number];
    (void)::sigaction(signal_number, nullptr, &before);
    // A signal ignored by whoever started us (as under nohup) stays ignored.
    if (before.sa_handler == SIG_IGN) return;
    catching.sa_handler = stops ? restore_terminal_and_stop : restore_terminal_and_end;
    (void)::sigaction(signal_number, &catching, nullptr);
  });
}

void release_signals_after_wait() {
  for_each_handled_signal([](int signal_number, bool) {
    (void)::sigaction(signal_number, &handlers_before_wait[signal_number], nullptr);
  });
}

// Raw mode: one key, as it is pressed, without echo.
bool enter_raw_mode(int tty) {
  if (::tcgetattr(tty, &settings_before_wait) != 0) return false;
  raw_settings = settings_before_wait;
  // ICANON: a key counts without Enter. ECHO: it is not shown. ISIG: Ctrl+C,
  // Ctrl+Z and Ctrl+\ are keys like any other, as for _getch. IEXTEN: so are
  // Ctrl+V and Ctrl+O.
  raw_settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  // IXON: Ctrl+S and Ctrl+Q are keys, not flow control. ICRNL: Enter comes
  // as it is, one byte.
  raw_settings.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  // A read returns with the first byte, with no timer.
  raw_settings.c_cc[VMIN] = 1;
  raw_settings.c_cc[VTIME] = 0;
  waiting_tty = tty;
  catch_signals_during_wait();
  // TCSAFLUSH drops keys typed before the wait began.
  if (::tcsetattr(tty, TCSAFLUSH, &raw_settings) == 0) return true;
  release_signals_after_wait();
  return false;
}

// One key with whatever else the terminal sent with its first byte, so that
// an arrow or function key, or a multi-byte character, is one key press.
void read_one_key(int tty) {
  unsigned char key = 0;
  if (robust_read(tty, &key, 1) <= 0) return;
  pollfd ready{tty, POLLIN, 0};
  unsigned char rest[64];
  while (::poll(&ready, 1, 30) > 0 && (ready.revents & POLLIN) != 0) {
    if (::read(tty, rest, sizeof rest) <= 0) break;
  }
}

// The settings as they were; TCSAFLUSH drops keys typed after the key, which
// were meant for the wait, not for the shell.
void restore_terminal(int tty) {
  (void)::tcsetattr(tty, TCSAFLUSH, &settings_before_wait);
  release_signals_after_wait();
}

}  // namespace

void wait_key() {
  flush_console();
  // The keyboard itself, not standard input: text left unread in standard
  // input must not end the wait.
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return;
  if (enter_raw_mode(tty)) {
    read_one_key(tty);
    restore_terminal(tty);
  }
  ::close(tty);
}
