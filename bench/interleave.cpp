// Times programs run in turn: each round runs every program once, in a
// shuffled order, with outputs/ removed before each run; prints each
// program's median wall time in microseconds, one per line. Taking turns run
// by run lets the machine's drift over seconds fall on all alike, and no
// program gains from following itself.
//
// Usage: interleave [--launcher PATH] RUNS OUTPUTS_FOLDER PROGRAM...
// With a launcher (such as Wine), each run is the launcher given the program.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

// What one run came to: its wall time from the start to the end of the
// process, and its exit status (-1 when it did not run or did not exit).
struct TimedRun {
  double microseconds;
  int status;
};

// One run without a terminal, its standard streams on /dev/null.
TimedRun timed_run(const char* launcher, const char* program) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  char* const bare[] = {const_cast<char*>(program), nullptr};
  char* const launched[] = {const_cast<char*>(launcher), const_cast<char*>(program), nullptr};
  char* const* const arguments = launcher != nullptr ? launched : bare;
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  int status = 1;
  const bool ran =
      posix_spawn(&child, arguments[0], &files, &attributes, arguments, environ) == 0 &&
      waitpid(child, &status, 0) == child;
  const auto stop = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  return TimedRun{std::chrono::duration<double, std::micro>(stop - start).count(),
                  ran && WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace

int main(int argc, char** argv) {
  const char* launcher = nullptr;
  if (argc > 2 && std::string(argv[1]) == "--launcher") {
    launcher = argv[2];
    argc -= 2;
    argv += 2;
  }
  if (argc < 4) {
    std::fprintf(stderr, "usage: interleave [--launcher PATH] RUNS OUTPUTS_FOLDER PROGRAM...\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  const std::filesystem::path outputs = argv[2];
  const std::vector<const char*> programs(argv + 3, argv + argc);
  std::vector<std::vector<double>> times(programs.size());
  std::vector<std::size_t> order(programs.size());
  std::iota(order.begin(), order.end(), 0);
  std::mt19937 shuffle_source(20);
  for (int round = 0; round < runs; ++round) {
    std::shuffle(order.begin(), order.end(), shuffle_source);
    for (const std::size_t k : order) {
      std::error_code ignored;
      std::filesystem::remove_all(outputs, ignored);
      const TimedRun run = timed_run(launcher, programs[k]);
      if (run.status != 0) {
        std::fprintf(stderr, "interleave: %s failed in round %d with status %d\n", programs[k],
                     round + 1, run.status);
        return 1;
      }
      times[k].push_back(run.microseconds);
    }
  }
  for (std::vector<double>& t : times) {
    std::nth_element(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(t.size() / 2), t.end());
    std::printf("%.1f\n", t[t.size() / 2]);
  }
  return 0;
}
