// Windows: Ctrl-C and Ctrl-Break arrive on a thread of their own through
// the console control handler.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "cli/console.h"

namespace salvik {
namespace {

std::atomic<int> interrupts{0};
std::atomic<bool> announce_interrupt{false};
std::atomic<bool> announce_on_terminal{false};

constexpr char STOP_NOTICE[] =
    "Stopping after this round; press Ctrl-C again to quit at once.\n";
constexpr char ERASE_LINE[] = "\r\x1b[K";

void write_stderr(const char* text, DWORD length) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, length, &written, nullptr);
}

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (interrupts.fetch_add(1) > 0) std::_Exit(130);
  if (announce_interrupt.load()) {
    if (announce_on_terminal.load())
      write_stderr(ERASE_LINE, sizeof ERASE_LINE - 1);
    write_stderr(STOP_NOTICE, sizeof STOP_NOTICE - 1);
  }
  return TRUE;
}

}  // namespace

void install_interrupt_handler(bool announce) {
  announce_interrupt = announce;
  announce_on_terminal = stderr_is_terminal();
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool interrupt_requested() { return interrupts.load() > 0; }

int stop_exit_status() { return 130; }

// Writes to a closed pipe fail with an error here; no signal ends the
// process.
void keep_running_when_output_closes() {}

// A pipe into a Windows console program is no file a raw read can open.
const char* standard_input_path() { return nullptr; }

// The in-place line needs the console's escape sequences, which Windows 10
// and later give once asked for them.
bool stderr_is_terminal() {
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return false;
  return SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool outputs_share_a_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) &&
         GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode);
}

}  // namespace salvik
