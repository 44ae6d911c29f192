// The built salvik-carve run as a child process: what only a real process
// shows, its exit statuses and its answer to Ctrl-C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "test_util.h"

extern char** environ;

namespace salvik {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// How long a child may take before the test gives up on it; only a broken
// carver comes near it.
constexpr auto GIVE_UP_AFTER = std::chrono::seconds(120);

class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int out_pipe[2], err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
    std::vector<char*> argv;
    std::string program = SALVIK_CARVE_PROGRAM;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (std::string& arg : copy) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(),
                      environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
  }

  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
  }

  bool started() const { return pid_ > 0; }
  void interrupt() { ::kill(pid_, SIGINT); }

  /// Reads the child's standard error until it holds `text`; false if the
  /// child closes it first.
  bool wait_for_stderr(const std::string& text) {
    while (err_.find(text) == std::string::npos) {
      if (!pump(Clock::now() + GIVE_UP_AFTER)) return false;
    }
    return true;
  }

  /// Waits for the child to end; its exit status, or -1 if it was killed
  /// by a signal or had to be given up on.
  int wait() {
    auto deadline = Clock::now() + GIVE_UP_AFTER;
    while (pump(deadline)) {
    }
    int status = 0;
    while (Clock::now() < deadline) {
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      ::usleep(10000);
    }
    return -1;
  }

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  // Moves whatever the child wrote into out_ and err_; false once both
  // pipes are closed or the deadline has passed.
  bool pump(Clock::time_point deadline) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (out_fd_ < 0 && err_fd_ < 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    if (left.count() <= 0) return false;
    if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) return false;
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

std::string summary(const std::string& out_dir, int found) {
  return "\nDone. " + std::to_string(found) + " file(s) extracted to " +
         out_dir + "\n   -> Valid: " + std::to_string(found) +
         "  |  Corrupted: 0  |  Unverifiable: 0\n";
}

TEST(CarveProgram, ExitStatusTellsDoneFailedAndUsage) {
  test::TempDir dir;
  test::Bytes image = test::inert_noise(3000, 5);
  test::append(image, "%PDF-1.4\n1 0 obj\n<< >>\nendobj\ntrailer\n%%EOF\n");
  test::append(image, test::inert_noise(5000, 6));
  test::write_file(dir.path() / "card.img", image);

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;  // what standard output must hold
  };
  const Case cases[] = {
      {"done",
       {"-q", dir.str("card.img"), dir.str("out")},
       0,
       "[OK] valid/pdf/carved_pdf_0001.pdf"},
      {"source missing",
       {"-q", dir.str("none.img"), dir.str("out2")},
       1,
       "[ERROR] Unable to open " + dir.str("none.img") + ": "},
      {"unknown type", {"-t", "mov", dir.str("card.img"), dir.str("o")}, 2, ""},
      {"no outdir", {dir.str("card.img")}, 2, ""},
      {"version", {"--version"}, 0, "salvik-carve "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Child child(c.args);
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.wait(), c.status) << child.err();
    EXPECT_NE(child.out().find(c.out), std::string::npos) << child.out();
  }
}

TEST(CarveProgram, CtrlCStopsTheScanWhichSweepsAndSummarisesThenExits130) {
  test::TempDir dir;
  // Sparse, so it takes no room, and far too long to finish before the
  // signal comes.
  const fs::path image = dir.path() / "huge.img";
  std::ofstream(image).close();
  fs::resize_file(image, uint64_t{64} << 30);
  const std::string out_dir = dir.str("out");

  Child child({image.string(), out_dir});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for_stderr("Ctrl-C stops.\n")) << child.err();
  child.interrupt();
  EXPECT_EQ(child.wait(), 130) << child.err();
  EXPECT_EQ(child.out(), summary(out_dir, 0));
  EXPECT_NE(child.err().find("press Ctrl-C again to quit at once"),
            std::string::npos)
      << child.err();
}

TEST(CarveProgram, SecondCtrlCEndsTheProcessAtOnce) {
  test::TempDir dir;
  // Opening a pipe that nobody writes blocks: the scan cannot reach the
  // end of a round, where the first Ctrl-C would stop it.
  const std::string fifo = dir.str("stuck");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  Child child({fifo, dir.str("out")});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for_stderr("Ctrl-C stops.\n")) << child.err();
  child.interrupt();
  ASSERT_TRUE(child.wait_for_stderr("press Ctrl-C again")) << child.err();
  child.interrupt();
  EXPECT_EQ(child.wait(), 130) << child.err();
  EXPECT_EQ(child.out(), "");  // no summary: the engine never finished
}

}  // namespace
}  // namespace salvik
