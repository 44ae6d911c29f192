// The pipeline against a fake filer and a fake check: pieces are filed in
// hand-over order whatever order the workers judge them in, actions run in
// their place among them, a filer's failure surfaces on the scan's thread
// with nothing filed after it, and an abandon drops the pieces but runs the
// actions. The checks wait on each other and on gates the test opens, not
// on time: a later piece is judged before an earlier one by construction.
#include "engine/piece_pipeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/mutex.h"

namespace salvik {
namespace {

constexpr uint32_t NONE = UINT32_MAX;

// What the fake check reads from a piece's first bytes.
struct Tag {
  uint32_t id = 0;
  uint32_t after = NONE;  // judged only once this piece is
  CarveStatus verdict = CarveStatus::valid;
  uint8_t gate = 0;  // judged only once this gate is open; 0: none
};

void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<uint8_t>(value >> 8 * i);
}
uint32_t get32(ByteView bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= uint32_t{bytes[at + i]} << 8 * i;
  return value;
}

std::vector<uint8_t> piece_bytes(const Tag& tag, size_t size = 64) {
  std::vector<uint8_t> bytes(size, 0xA5);
  put32(bytes, 0, tag.id);
  put32(bytes, 4, tag.after);
  bytes[8] = static_cast<uint8_t>(tag.verdict);
  bytes[9] = tag.gate;
  return bytes;
}

// What the checks running on the workers share with the test.
class Checks {
 public:
  void started(uint32_t id) {
    MutexLock lock(mutex_);
    ++runs_[id];
    changed_.signal_all();
  }
  void wait_until_started(uint32_t id) {
    MutexLock lock(mutex_);
    while (!runs_.count(id)) changed_.wait(mutex_);
  }
  // How many times the check of piece `id` ran.
  int runs(uint32_t id) {
    MutexLock lock(mutex_);
    return runs_.count(id) ? runs_[id] : 0;
  }
  void judged(uint32_t id) {
    MutexLock lock(mutex_);
    judged_.insert(id);
    changed_.signal_all();
  }
  void wait_until_judged(uint32_t id) {
    MutexLock lock(mutex_);
    while (!judged_.count(id)) changed_.wait(mutex_);
  }
  void open_gate(uint8_t gate) {
    MutexLock lock(mutex_);
    open_.insert(gate);
    changed_.signal_all();
  }
  void wait_for_gate(uint8_t gate) {
    MutexLock lock(mutex_);
    while (!open_.count(gate)) changed_.wait(mutex_);
  }

 private:
  Mutex mutex_;
  CondVar changed_;
  std::map<uint32_t, int> runs_ GUARDED_BY(mutex_);
  std::set<uint32_t> judged_ GUARDED_BY(mutex_);
  std::set<uint8_t> open_ GUARDED_BY(mutex_);
};

// A kind's check is a plain function: it finds the test's checks through
// this, set while a ChecksInUse lives.
Checks* current_checks = nullptr;

struct ChecksInUse {
  ChecksInUse() { current_checks = &checks; }
  ~ChecksInUse() { current_checks = nullptr; }
  Checks checks;
};

CarveStatus fake_check(ByteView data) {
  const uint32_t id = get32(data, 0);
  const uint32_t after = get32(data, 4);
  current_checks->started(id);
  if (data[9]) current_checks->wait_for_gate(data[9]);
  if (after != NONE) current_checks->wait_until_judged(after);
  current_checks->judged(id);
  return static_cast<CarveStatus>(data[8]);
}

Kind fake_kind() {
  Kind kind;
  kind.row.key = "fake";
  kind.check = fake_check;
  return kind;
}
const Kind KIND = fake_kind();

FoundPiece found(uint64_t length) {
  FoundPiece piece;
  piece.kind = &KIND;
  piece.ext = "fake";
  piece.length = length;
  piece.complete = true;
  piece.readable = true;
  return piece;
}

// One call of the filer or of an action, as the test reads it afterwards.
struct Filed {
  std::string what;  // "piece 3", "action 1"
  CarveStatus verdict = CarveStatus::valid;
  bool in_buffer = false;
  bool on_scan_thread = false;
  bool digests = false;        // given
  bool digests_right = false;  // those of the bytes

  bool operator==(const Filed&) const = default;
};

void PrintTo(const Filed& f, std::ostream* os) {
  *os << f.what << " verdict " << static_cast<int>(f.verdict)
      << (f.in_buffer ? " in buffer" : "")
      << (f.on_scan_thread ? " on the scan's thread" : " elsewhere")
      << (f.digests ? (f.digests_right ? " digests" : " wrong digests") : "");
}

// The filer and the actions write into one record without a lock: the
// pipeline promises that they never run at once, and hands the record back
// to the scan's thread at drain() and abandon(), which the sanitizer holds
// it to.
class Record {
 public:
  PiecePipeline::Filer filer(uint32_t fail_on = NONE) {
    return [this, fail_on](const FoundPiece& piece, ByteView data,
                           bool in_buffer, const Digests* digests) {
      const uint32_t id = get32(data, 0);
      Filed f{"piece " + std::to_string(id), piece.verdict, in_buffer,
              std::this_thread::get_id() == scan_, digests != nullptr};
      if (digests) {
        const Digests want = digests_of(data);
        f.digests_right =
            digests->sha256 == want.sha256 && digests->md5 == want.md5;
      }
      filed_.push_back(f);
      if (id == fail_on) throw std::runtime_error("disk full");
    };
  }
  std::function<void()> action(int n) {
    return [this, n] {
      filed_.push_back({"action " + std::to_string(n), CarveStatus::valid,
                        false, std::this_thread::get_id() == scan_});
    };
  }
  const std::vector<Filed>& filed() const { return filed_; }

 private:
  const std::thread::id scan_ = std::this_thread::get_id();
  std::vector<Filed> filed_;
};

CarveStatus verdict_of(uint32_t id) {
  constexpr CarveStatus VERDICTS[] = {
      CarveStatus::valid, CarveStatus::corrupted, CarveStatus::uncertain};
  return VERDICTS[id % std::size(VERDICTS)];
}

// A scan as a string of steps: 's' submit(), 'j' judge_now() of a short
// piece, 'J' judge_now() of one too long to copy, 'a' then(). Of every run
// of `workers` submitted pieces the later are judged first: each waits for
// the next one's check (never across a 'J', which waits for them all).
struct OrderCase {
  const char* name;
  unsigned workers;
  bool digest;
  std::string steps;
};

std::string times(int n, const std::string& steps) {
  std::string all;
  for (int i = 0; i < n; ++i) all += steps;
  return all;
}

TEST(PiecePipeline, FilesPiecesAndActionsInHandOverOrder) {
  const OrderCase cases[] = {
      {"no workers: all on the scan's thread", 0, false, "ssasjjaJsa"},
      {"one worker", 1, false, times(6, "ssja")},
      {"many workers, later pieces judged first", 8, false,
       times(10, "ssssssa")},
      {"fewer workers than pieces in flight, with digests", 3, true,
       times(8, "sssas")},
      {"judge_now among them", 6, true,
       "sssjsssssJsssaajjsss" + times(3, "sssssjsa") + "Jaa"},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(c.name);
    ChecksInUse checks;
    Record record;
    // Each submitted piece's wait: the next one's id, unless it ends a run
    // of `workers` or a 'J' comes first.
    std::vector<uint32_t> after(c.steps.size(), NONE);
    for (size_t i = 0, in_run = 0; i < c.steps.size(); ++i) {
      if (c.steps[i] == 'J') in_run = 0;
      if (c.steps[i] != 's' || c.workers < 2) continue;
      if (++in_run % c.workers == 0) continue;
      for (size_t k = i + 1; k < c.steps.size() && c.steps[k] != 'J'; ++k)
        if (c.steps[k] == 's') {
          after[i] = static_cast<uint32_t>(k);
          break;
        }
    }
    std::vector<Filed> want;
    {
      PiecePipeline pipeline(c.workers, record.filer(), c.digest);
      int actions = 0;
      for (size_t i = 0; i < c.steps.size(); ++i) {
        const uint32_t id = static_cast<uint32_t>(i);
        const char step = c.steps[i];
        if (step == 'a') {
          pipeline.then(record.action(actions));
          // With workers, an action runs here when nothing waits, else on
          // the filing thread: either is its place.
          want.push_back({"action " + std::to_string(actions++),
                          CarveStatus::valid, false, c.workers == 0});
          continue;
        }
        const std::vector<uint8_t> bytes =
            piece_bytes({id, after[i], verdict_of(id)},
                        step == 'J' ? PiecePipeline::COPY_LIMIT + 1 : 64);
        const FoundPiece piece = found(bytes.size());
        if (step == 's')
          pipeline.submit(piece, bytes);
        else
          EXPECT_EQ(pipeline.judge_now(piece, bytes), verdict_of(id));
        // A copy judged elsewhere is filed on the filing thread, with its
        // digests when asked; a long piece here, from the buffer.
        const bool here = c.workers == 0 || step == 'J';
        const bool digests = c.digest && !here;
        want.push_back({"piece " + std::to_string(id), verdict_of(id), here,
                        here, digests, digests});
      }
      pipeline.drain();
      // Judged once, wherever: a worker only digests a piece judged here.
      for (size_t i = 0; i < c.steps.size(); ++i) {
        if (c.steps[i] == 'a') continue;
        EXPECT_EQ(checks.checks.runs(static_cast<uint32_t>(i)), 1) << i;
      }
      std::vector<Filed> got = record.filed();
      for (size_t i = 0; i < got.size() && i < want.size(); ++i)
        if (c.workers > 0 && want[i].what.starts_with("action"))
          got[i].on_scan_thread = want[i].on_scan_thread;
      EXPECT_EQ(got, want);
    }
    EXPECT_EQ(record.filed().size(), want.size()) << "filed after drain()";
  }
}

// The failure of piece 2 comes out of the scan's next call, once, and the
// scan ends as the engine's does: abandon(). Nothing after piece 2 is
// filed; the actions queued behind it run at abandon(), on the scan's
// thread.
TEST(PiecePipeline, FilerFailureSurfacesOnTheScansThread) {
  struct Case {
    unsigned workers;
    std::vector<std::string> want;
  } cases[] = {
      // The throw comes out of the submit() of piece 2 itself.
      {0, {"piece 0", "piece 1", "piece 2"}},
      // Out of drain(): piece 2's check waits until every piece is handed
      // over, and those after it until the throw.
      {4, {"piece 0", "piece 1", "piece 2", "action 0", "action 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.workers);
    ChecksInUse checks;
    Record record;
    {
      PiecePipeline pipeline(c.workers, record.filer(2), false);
      int thrown = 0;
      try {
        for (uint32_t id = 0; id < 8; ++id) {
          const uint8_t gate = c.workers == 0 ? 0
                               : id == 2      ? 1
                               : id > 2       ? 2
                                              : 0;
          const std::vector<uint8_t> bytes =
              piece_bytes({id, NONE, CarveStatus::valid, gate});
          pipeline.submit(found(bytes.size()), bytes);
          if (id == 4) pipeline.then(record.action(0));
        }
        pipeline.then(record.action(1));
        checks.checks.open_gate(1);
        pipeline.drain();
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "disk full");
        ++thrown;
      }
      EXPECT_EQ(thrown, 1);
      // The pieces after it judged now, as the scan goes on to its end.
      checks.checks.open_gate(2);
      if (c.workers > 0) checks.checks.wait_until_judged(7);
      EXPECT_NO_THROW(pipeline.file_ready());
      pipeline.abandon();
      std::vector<std::string> filed;
      for (const Filed& f : record.filed()) filed.push_back(f.what);
      EXPECT_EQ(filed, c.want);
      for (const Filed& f : record.filed())
        EXPECT_TRUE(f.on_scan_thread || f.what.starts_with("piece")) << f.what;
    }
    EXPECT_EQ(record.filed().size(), c.want.size()) << "filed after abandon()";
  }
}

// An abandon while pieces wait for their checks drops them and runs the
// actions queued among them, in order, on the scan's thread; the checks
// that end after it file nothing.
TEST(PiecePipeline, AbandonDropsQueuedPiecesAndRunsTheirActions) {
  ChecksInUse checks;
  Record record;
  {
    PiecePipeline pipeline(4, record.filer(), false);
    auto submit = [&](uint32_t id, uint8_t gate) {
      const std::vector<uint8_t> bytes =
          piece_bytes({id, NONE, CarveStatus::valid, gate});
      pipeline.submit(found(bytes.size()), bytes);
    };
    submit(0, 0);
    pipeline.drain();
    submit(1, 1);
    pipeline.then(record.action(0));
    submit(2, 0);
    submit(3, 1);
    pipeline.then(record.action(1));
    // Held at the gate on workers: abandon() does not wait for them.
    checks.checks.wait_until_started(1);
    checks.checks.wait_until_started(3);
    pipeline.abandon();
    const std::vector<Filed> want = {
        {"piece 0", CarveStatus::valid, false, false},
        {"action 0", CarveStatus::valid, false, true},
        {"action 1", CarveStatus::valid, false, true},
    };
    EXPECT_EQ(record.filed(), want);
    checks.checks.open_gate(1);
    checks.checks.wait_until_judged(1);
    checks.checks.wait_until_judged(3);
    pipeline.then(record.action(2));
  }
  // Their workers are joined now: what they judged was not filed.
  ASSERT_EQ(record.filed().size(), 4u);
  EXPECT_EQ(record.filed().back().what, "action 2");
}

}  // namespace
}  // namespace salvik
