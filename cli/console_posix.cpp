// POSIX: SIGINT and SIGTERM through sigaction; the handler does only what
// is async-signal-safe: lock-free atomics, write(2) and _exit(2).
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <iostream>

#include "cli/console.h"

namespace salvik {
namespace {

// Requests received so far. It only ever grows: the scan polls it through interrupt_requested, and
// its earlier value tells the handler whether this request is the first.
std::atomic<int> interrupts{0};
std::atomic<int> first_signal{SIGINT};
// A lock taken in the handler could deadlock with the very thread it interrupted, so a platform
// whose atomic int needs one must not compile.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<bool> announce_interrupt{false};
std::atomic<bool> announce_on_terminal{false};

constexpr char STOP_NOTICE[] =
    "Stopping after this round; press Ctrl-C again to quit at once.\n";
constexpr char TERM_NOTICE[] =
    "Asked to end: stopping after this round; a second request quits at "
    "once.\n";
constexpr char ERASE_LINE[] = "\r\x1b[K";

void on_interrupt(int signal) {
  // fetch_add gives the count before this signal, 0 for the first. The status follows the first
  // signal: SIGTERM and then, later, Ctrl-C ends with 128 + 15 = 143.
  if (interrupts.fetch_add(1) > 0) _exit(128 + first_signal.load());
  first_signal = signal;
  if (announce_interrupt.load()) {
    if (announce_on_terminal.load())
      (void)!::write(STDERR_FILENO, ERASE_LINE, sizeof ERASE_LINE - 1);
    if (signal == SIGTERM)
      (void)!::write(STDERR_FILENO, TERM_NOTICE, sizeof TERM_NOTICE - 1);
    else
      (void)!::write(STDERR_FILENO, STOP_NOTICE, sizeof STOP_NOTICE - 1);
  }
}

}  // namespace

void install_interrupt_handler(bool announce) {
  // Both flags are set before sigaction, so a signal that arrives right after it already finds
  // them.
  announce_interrupt = announce;
  announce_on_terminal = stderr_is_terminal();
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  // No other signal is held back while the handler runs: a SIGTERM can cut into a SIGINT handler
  // that waits in write, and end the process.
  sigemptyset(&action.sa_mask);
  // Reads of the source and writes of the pieces go on after the handler.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

bool interrupt_requested() { return interrupts.load() > 0; }

int stop_exit_status() { return 128 + first_signal.load(); }

std::vector<std::string> command_line_utf8(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// A terminal takes the bytes as they are.
void write_utf8_output() {}

void keep_running_when_output_closes() { ::signal(SIGPIPE, SIG_IGN); }

const char* standard_input_path() { return "/dev/stdin"; }

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

bool stderr_takes_escapes() { return true; }

std::ostream& standard_output() { return std::cout; }

std::ostream& standard_error() { return std::cerr; }

bool outputs_share_a_terminal() {
  return ::isatty(STDOUT_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1;
}

}  // namespace salvik
