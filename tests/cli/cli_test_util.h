// Helpers of the carver's tests: the built salvik-carve run as a child
// process, for what only a real process answers (exit statuses, Ctrl-C or
// Ctrl-Break, file-size limits, the wide command line, what reaches a
// pipe). One half per system, as the tests that use it are.
#pragma once

#ifdef _WIN32

// The built salvik-carve.exe run as a child process on Windows, for what
// only a real process answers: exit statuses, the wide command line, what
// reaches a pipe, Ctrl-Break.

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

#else  // POSIX

// The built salvik-carve run as a child process, for the tests that only a
// real process can answer: exit statuses, Ctrl-C, file-size limits, how the
// process holds its files.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace salvik::test {

/// How long a child may take before the test gives up on it; only a broken
/// carver comes near it.
inline constexpr auto GIVE_UP_AFTER = std::chrono::seconds(120);

/// salvik-carve started with `args` and an empty standard input; what it
/// writes to its standard output and error is collected while the test
/// waits on it. With `file_size_limit`, every file it writes is held to that
/// size, and SIGXFSZ is ignored so that a write past it fails with EFBIG.
/// A child still running when the object goes is killed.
class CarverProcess {
 public:
  using Clock = std::chrono::steady_clock;

  explicit CarverProcess(const std::vector<std::string>& args,
                         std::optional<rlim_t> file_size_limit = {},
                         bool killed_at_limit = false) {
    std::string program = SALVIK_CARVE_PROGRAM;
    std::vector<std::string> copy = args;
    std::vector<char*> argv{program.data()};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Close-on-exec, so that a second child started meanwhile does not hold
    // this one's pipes open; dup2 clears the flag on 1 and 2.
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return;
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
      ::close(out_pipe[0]);
      ::close(out_pipe[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ < 0) {
      for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
        ::close(fd);
      return;
    }
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      ::dup2(null, 0);
      ::dup2(out_pipe[1], 1);
      ::dup2(err_pipe[1], 2);
      if (file_size_limit) {
        rlimit limit{*file_size_limit, *file_size_limit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, killed_at_limit ? SIG_DFL : SIG_IGN);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
  }

  ~CarverProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
  }

  CarverProcess(const CarverProcess&) = delete;
  CarverProcess& operator=(const CarverProcess&) = delete;

  bool started() const { return pid_ > 0; }
  /// The child's process id while it runs; -1 once waited for.
  pid_t pid() const { return pid_; }
  /// Sends SIGINT, as Ctrl-C in a terminal does.
  void interrupt() {
    if (pid_ > 0) ::kill(pid_, SIGINT);
  }
  /// Stops reading the child's standard output, as `| head` does once it
  /// has its lines: the child's next write there fails.
  void close_stdout() {
    if (out_fd_ >= 0) ::close(out_fd_);
    out_fd_ = -1;
  }

  /// Reads the child's standard error until it holds `text`; false if the
  /// child closes it first or `GIVE_UP_AFTER` passes.
  bool wait_for_stderr(const std::string& text) {
    const auto deadline = Clock::now() + GIVE_UP_AFTER;
    while (err_.find(text) == std::string::npos) {
      if (!pump(deadline)) return false;
    }
    return true;
  }

  /// Collects the child's output until it ends and answers its exit status:
  /// -1 if a signal killed it, or if it was still running after
  /// `give_up_after` and has been killed.
  int wait(std::chrono::seconds give_up_after = GIVE_UP_AFTER) {
    if (pid_ <= 0) return -1;
    const auto deadline = Clock::now() + give_up_after;
    while (pump(deadline)) {
    }
    // A child that has closed its output may still be on its way out.
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 &&
           Clock::now() < deadline)
      ::usleep(10000);
    if (done == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  /// What the child wrote so far to its standard output and error.
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  // Moves whatever the child wrote into out_ and err_; false once both
  // pipes are closed or the deadline has passed.
  bool pump(Clock::time_point deadline) {
    if (out_fd_ < 0 && err_fd_ < 0) return false;
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    int ready;
    do {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now());
      if (left.count() <= 0) return false;
      ready = ::poll(fds, 2, static_cast<int>(left.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    drain(fds[0], out_fd_, out_);
    drain(fds[1], err_fd_, err_);
    return true;
  }
  static void drain(const pollfd& p, int& fd, std::string& into) {
    if (fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return;
    char buf[65536];
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got > 0) {
      into.append(buf, static_cast<size_t>(got));
    } else {
      ::close(fd);
      fd = -1;
    }
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_, err_;
};

/// How a run of salvik-carve ended, and everything it wrote.
struct Finished {
  int status = -1;  // -1: killed by a signal, or given up on
  std::string out, err;
};

/// Runs salvik-carve with `args` to its end.
inline Finished run_carver(const std::vector<std::string>& args,
                           std::optional<rlim_t> file_size_limit = {}) {
  CarverProcess child(args, file_size_limit);
  Finished done;
  done.status = child.wait();
  done.out = child.out();
  done.err = child.err();
  return done;
}

}  // namespace salvik::test

#endif
