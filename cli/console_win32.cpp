// Windows: Ctrl-C and Ctrl-Break arrive on a thread of their own through
// the console control handler.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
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

std::string utf8_of(const wchar_t* wide) {
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string text(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), n, nullptr, nullptr);
  text.pop_back();  // the terminating null
  return text;
}

}  // namespace

// The C runtime's argv went through the system's code page, which turns a
// name it lacks into question marks; the wide command line holds it whole.
std::vector<std::string> command_line_utf8(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(utf8_of(wide[i]));
  LocalFree(wide);
  return args;
}

void write_utf8_output() {
  // Text mode would write every '\n' as "\r\n": a pipe gets the same bytes
  // as elsewhere, and the console shows '\n' as a new line all the same.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // The console's code page outlives the process: the one it had comes
  // back at the exit. 0 means there is no console.
  static UINT previous = 0;
  previous = GetConsoleOutputCP();
  if (previous == 0 || previous == CP_UTF8) return;
  SetConsoleOutputCP(CP_UTF8);
  std::atexit([] { SetConsoleOutputCP(previous); });
}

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
