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
#include <ostream>
#include <streambuf>
#include <string>

#include "cli/console.h"

namespace salvik {
namespace {

std::atomic<int> interrupts{0};
std::atomic<bool> announce_interrupt{false};
std::atomic<bool> announce_on_terminal{false};

std::atomic<bool> erase_with_escapes{true};

constexpr char STOP_NOTICE[] =
    "Stopping after this round; press Ctrl-C again to quit at once.\n";
constexpr char ERASE_LINE[] = "\r\x1b[K";
// Over the progress line, which is shorter, where escapes are not taken.
constexpr char BLANK_LINE[] =
    "\r                                                                     "
    "          \r";

void write_stderr(const char* text, DWORD length) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, length, &written, nullptr);
}

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (interrupts.fetch_add(1) > 0) std::_Exit(130);
  if (announce_interrupt.load()) {
    if (announce_on_terminal.load()) {
      if (erase_with_escapes.load())
        write_stderr(ERASE_LINE, sizeof ERASE_LINE - 1);
      else
        write_stderr(BLANK_LINE, sizeof BLANK_LINE - 1);
    }
    write_stderr(STOP_NOTICE, sizeof STOP_NOTICE - 1);
  }
  return TRUE;
}

std::wstring utf16_of(const char* utf8, size_t length) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, static_cast<int>(length),
                                    nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, static_cast<int>(length), wide.data(),
                      n);
  return wide;
}

// The bytes of a UTF-8 character that `text` ends in the middle of: they
// wait for the rest.
size_t incomplete_tail(const std::string& text) {
  size_t back = 0;
  while (back < text.size() && back < 4 &&
         (static_cast<unsigned char>(text[text.size() - 1 - back]) & 0xC0) ==
             0x80)
    ++back;
  if (back == text.size()) return 0;
  const auto lead = static_cast<unsigned char>(text[text.size() - 1 - back]);
  const size_t length = lead < 0x80           ? 1
                        : (lead >> 5) == 0x6  ? 2
                        : (lead >> 4) == 0xE  ? 3
                        : (lead >> 3) == 0x1E ? 4
                                              : 1;
  return length > back + 1 ? back + 1 : 0;
}

// A standard handle written a line at a time: to a console as UTF-16
// through WriteConsoleW, which shows any character whatever the console's
// code page (bytes written one by one come out garbled), elsewhere as the
// line's bytes in one WriteFile.
class HandleBuffer final : public std::streambuf {
 public:
  explicit HandleBuffer(DWORD which) : handle_(GetStdHandle(which)) {
    DWORD mode = 0;
    console_ = handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr &&
               GetConsoleMode(handle_, &mode);
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return 0;
    line_.push_back(traits_type::to_char_type(c));
    if (c == '\n' && !write_out()) return traits_type::eof();
    return c;
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    line_.append(text, static_cast<size_t>(count));
    if (std::char_traits<char>::find(text, static_cast<size_t>(count), '\n') &&
        !write_out())
      return 0;
    return count;
  }

  int sync() override { return write_out() ? 0 : -1; }

 private:
  // Writes what is held, less a character begun and not ended.
  bool write_out() {
    const size_t keep = incomplete_tail(line_);
    const size_t length = line_.size() - keep;
    bool ok = true;
    if (length > 0) ok = console_ ? to_console(length) : to_file(length);
    line_.erase(0, length);
    return ok;
  }

  bool to_console(size_t length) {
    const std::wstring wide = utf16_of(line_.data(), length);
    for (size_t at = 0; at < wide.size();) {
      DWORD written = 0;
      if (!WriteConsoleW(handle_, wide.data() + at,
                         static_cast<DWORD>(wide.size() - at), &written,
                         nullptr) ||
          written == 0)
        return false;
      at += written;
    }
    return true;
  }

  bool to_file(size_t length) {
    for (size_t at = 0; at < length;) {
      DWORD written = 0;
      if (!WriteFile(handle_, line_.data() + at,
                     static_cast<DWORD>(length - at), &written, nullptr) ||
          written == 0)
        return false;
      at += written;
    }
    return true;
  }

  HANDLE handle_;
  bool console_ = false;
  std::string line_;
};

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

bool stderr_is_terminal() {
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

// Windows 10 and later take escape sequences once asked for them; an older
// console refuses, and the progress line is drawn with spaces.
bool stderr_takes_escapes() {
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  const bool takes =
      h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) &&
      SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  erase_with_escapes = takes;
  return takes;
}

std::ostream& standard_output() {
  static HandleBuffer buffer(STD_OUTPUT_HANDLE);
  static std::ostream stream(&buffer);
  return stream;
}

std::ostream& standard_error() {
  static HandleBuffer buffer(STD_ERROR_HANDLE);
  static std::ostream stream(&buffer);
  return stream;
}

bool outputs_share_a_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) &&
         GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode);
}

}  // namespace salvik
