// The built salvik-carve.exe run as a child process on Windows, for what
// only a real process answers: exit statuses, the wide command line, what
// reaches a pipe, Ctrl-Break.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace salvik::test {

/// How long a child may take before the test gives up on it; only a broken
/// carver (or a Wine that loses a console event) comes near it.
inline constexpr auto GIVE_UP_AFTER = std::chrono::seconds(120);

inline std::wstring wide_of(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                      wide.data(), n);
  return wide;
}

/// One argument as the C runtime splits a command line: quoted when it
/// holds a space, a tab or a quote, with the backslashes before a quote
/// doubled.
inline std::wstring quoted_argument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
    return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

/// salvik-carve started with `args` (UTF-8) in a process group of its own,
/// standard input empty; its standard output and error are collected by
/// two threads while the test waits. With `stdout_closed` nobody reads its
/// standard output: the pipe's reading end is closed at once, as a reader
/// that went away leaves it. A child still running when the object goes is
/// ended.
class CarverProcess {
 public:
  explicit CarverProcess(const std::vector<std::string>& args,
                         bool stdout_closed = false) {
    std::wstring command = quoted_argument(wide_of(SALVIK_CARVE_PROGRAM));
    for (const std::string& a : args)
      command += L" " + quoted_argument(wide_of(a));
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out_read, out_write, err_read, err_write;
    if (!CreatePipe(&out_read, &out_write, &inherit, 0)) return;
    if (!CreatePipe(&err_read, &err_write, &inherit, 0)) {
      CloseHandle(out_read);
      CloseHandle(out_write);
      return;
    }
    // The reading ends stay in this process.
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    HANDLE null = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, &inherit,
                              OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION info{};
    const bool started = CreateProcessW(nullptr, command.data(), nullptr,
                                        nullptr, TRUE, CREATE_NEW_PROCESS_GROUP,
                                        nullptr, nullptr, &startup, &info);
    CloseHandle(null);
    CloseHandle(out_write);
    CloseHandle(err_write);
    if (!started) {
      CloseHandle(out_read);
      CloseHandle(err_read);
      return;
    }
    CloseHandle(info.hThread);
    process_ = info.hProcess;
    pid_ = info.dwProcessId;
    if (stdout_closed)
      CloseHandle(out_read);
    else
      out_reader_ = std::thread([this, out_read] { collect(out_read, out_); });
    err_reader_ = std::thread([this, err_read] { collect(err_read, err_); });
  }

  ~CarverProcess() {
    if (process_ != nullptr) {
      TerminateProcess(process_, 1);
      WaitForSingleObject(process_, INFINITE);
      CloseHandle(process_);
    }
    join_readers();
  }

  CarverProcess(const CarverProcess&) = delete;
  CarverProcess& operator=(const CarverProcess&) = delete;

  bool started() const { return process_ != nullptr; }

  /// Sends Ctrl-Break to the child's process group, as a console does;
  /// false when the system refuses to.
  bool interrupt() {
    return GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pid_) != 0;
  }

  /// Waits until the child's standard error holds `text`; false if the
  /// child ends first or `GIVE_UP_AFTER` passes.
  bool wait_for_stderr(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + GIVE_UP_AFTER;
    while (std::chrono::steady_clock::now() < deadline) {
      if (err().find(text) != std::string::npos) return true;
      if (WaitForSingleObject(process_, 10) == WAIT_OBJECT_0) {
        join_readers();
        return err_.find(text) != std::string::npos;
      }
    }
    return false;
  }

  /// Waits for the child's end and answers its exit status; -1 when it was
  /// still running after `give_up_after` and has been ended.
  int wait(std::chrono::seconds give_up_after = GIVE_UP_AFTER) {
    if (process_ == nullptr) return -1;
    const DWORD ms = static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(give_up_after)
            .count());
    DWORD status = static_cast<DWORD>(-1);
    if (WaitForSingleObject(process_, ms) == WAIT_OBJECT_0)
      GetExitCodeProcess(process_, &status);
    else
      TerminateProcess(process_, 1);
    WaitForSingleObject(process_, INFINITE);
    CloseHandle(process_);
    process_ = nullptr;
    join_readers();
    return static_cast<int>(status);
  }

  /// What the child wrote to its standard output and error; whole once
  /// wait() has answered.
  std::string out() {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
  }
  std::string err() {
    std::lock_guard<std::mutex> lock(mutex_);
    return err_;
  }

 private:
  void collect(HANDLE pipe, std::string& into) {
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(pipe, buf, sizeof buf, &got, nullptr) && got > 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      into.append(buf, got);
    }
    CloseHandle(pipe);
  }

  void join_readers() {
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
  }

  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  std::mutex mutex_;
  std::string out_, err_;
  std::thread out_reader_, err_reader_;
};

}  // namespace salvik::test
