#include "platform/file_watch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>

#include "temp_home.hpp"

namespace quib::platform {

void PrintTo(const FileEvent& event, std::ostream* out) {
  *out << "{" << event.watch << ", 0x" << std::hex << event.mask << std::dec << ", \"" << event.name
       << "\"}";
}

namespace {

using ::testing::HasSubstr;
using testing::TempHome;

// The raw form of one event, as the kernel writes it: the header, then `len`
// bytes of name padded with NULs.
std::vector<std::byte> rawEvent(int watch, std::uint32_t mask, const std::string& name,
                                std::uint32_t len) {
  inotify_event header{};
  header.wd = watch;
  header.mask = mask;
  header.len = len;
  std::vector<std::byte> bytes(sizeof header + len);
  std::memcpy(bytes.data(), &header, sizeof header);
  std::memcpy(bytes.data() + sizeof header, name.data(), std::min<std::size_t>(name.size(), len));
  return bytes;
}

std::vector<std::byte> join(std::initializer_list<std::vector<std::byte>> parts) {
  std::vector<std::byte> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(FileWatchParse, ReadsWholeEventsAndStopsAtOnesThatDoNotFit) {
  const auto created = rawEvent(1, IN_CREATE, "a.plist", 16);
  const auto removed = rawEvent(1, IN_DELETE, "b", 4);
  const auto self = rawEvent(1, IN_IGNORED, "", 0);
  const std::vector<FileEvent> both = {{1, IN_CREATE, "a.plist"}, {1, IN_DELETE, "b"}};
  const auto hostileLength = [&] {
    auto bytes = rawEvent(1, IN_MODIFY, "c", 8);
    inotify_event header{};
    std::memcpy(&header, bytes.data(), sizeof header);
    header.len = 0xFFFFFFF0u;  // far past the end of what was read
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
  }();
  const auto unterminated = rawEvent(2, IN_MOVED_TO, "exactly8", 8);
  auto truncatedHeader = rawEvent(1, IN_CREATE, "d", 8);
  truncatedHeader.resize(sizeof(inotify_event) - 1);

  const struct {
    const char* what;
    std::vector<std::byte> bytes;
    std::vector<FileEvent> events;
    bool overflowed;
  } cases[] = {
      {"two events", join({created, removed}), both, false},
      {"the watched path itself", self, {{1, IN_IGNORED, ""}}, false},
      {"a name that fills its room without a NUL",
       unterminated,
       {{2, IN_MOVED_TO, "exactly8"}},
       false},
      {"the kernel's overflow notice", join({created, rawEvent(-1, IN_Q_OVERFLOW, "", 0), removed}),
       both, true},
      {"a name longer than the read", join({created, removed, hostileLength}), both, true},
      {"a name one byte short",
       [&] {
         auto bytes = join({created, removed});
         bytes.pop_back();
         return bytes;
       }(),
       {{1, IN_CREATE, "a.plist"}},
       true},
      {"half a header", join({created, removed, truncatedHeader}), both, true},
      {"nothing", {}, {}, false},
  };
  for (const auto& c : cases) {
    FileEvents parsed;
    parseFileEvents(c.bytes, parsed);
    EXPECT_EQ(parsed.events, c.events) << c.what;
    EXPECT_EQ(parsed.overflowed, c.overflowed) << c.what;
  }
}

// Collects what a watch reports and lets a test wait for a particular event.
class Recorder {
 public:
  void operator()(const FileEvents& batch) {
    std::lock_guard lock(mutex_);
    ++batches_;
    overflowed_ = overflowed_ || batch.overflowed;
    events_.insert(events_.end(), batch.events.begin(), batch.events.end());
    changed_.notify_all();
  }
  // Whether an event for `name` with any of `mask`'s bits came (within a
  // generous bound, so that a missing event fails rather than hangs).
  bool waitFor(const std::string& name, std::uint32_t mask, int watch = -1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const auto& event : events_) {
        if (event.name == name && (event.mask & mask) && (watch < 0 || event.watch == watch)) {
          return true;
        }
      }
      return false;
    });
  }
  bool waitForOverflow() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return overflowed_; });
  }
  int batches() {
    std::lock_guard lock(mutex_);
    return batches_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FileEvent> events_;
  bool overflowed_ = false;
  int batches_ = 0;
};

class FileWatchTest : public ::testing::Test {
 protected:
  FileWatchTest() { std::filesystem::create_directories(folder_); }
  void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  TempHome home_;
  std::filesystem::path folder_ = home_.root() / "watched";
  Recorder recorder_;
};

TEST_F(FileWatchTest, ReportsChangesInAFolder) {
  FileWatch watch(std::ref(recorder_));
  const int id = watch.add(folder_, IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE);

  write(folder_ / "entry.plist", "one");
  EXPECT_TRUE(recorder_.waitFor("entry.plist", IN_CLOSE_WRITE, id));

  // Replaced as a careful writer (or a sync tool) does: a temporary file
  // renamed over it.
  write(folder_ / ".entry.tmp", "two");
  std::filesystem::rename(folder_ / ".entry.tmp", folder_ / "renamed.plist");
  EXPECT_TRUE(recorder_.waitFor(".entry.tmp", IN_MOVED_FROM, id));
  EXPECT_TRUE(recorder_.waitFor("renamed.plist", IN_MOVED_TO, id));

  std::filesystem::remove(folder_ / "entry.plist");
  EXPECT_TRUE(recorder_.waitFor("entry.plist", IN_DELETE, id));
}

TEST_F(FileWatchTest, AWatchedFolderThatGoesAwayEndsItsWatch) {
  const auto other = home_.root() / "other";
  std::filesystem::create_directories(other);
  FileWatch watch(std::ref(recorder_));
  const int gone = watch.add(folder_, IN_CREATE | IN_DELETE_SELF);
  const int kept = watch.add(other, IN_CREATE);

  std::filesystem::remove_all(folder_);
  EXPECT_TRUE(recorder_.waitFor("", IN_DELETE_SELF, gone));
  EXPECT_TRUE(recorder_.waitFor("", IN_IGNORED, gone));
  // The other watch carries on.
  write(other / "still.plist", "x");
  EXPECT_TRUE(recorder_.waitFor("still.plist", IN_CREATE, kept));

  watch.remove(kept);
  EXPECT_TRUE(recorder_.waitFor("", IN_IGNORED, kept));
}

TEST_F(FileWatchTest, APathThatCannotBeWatchedIsReported) {
  FileWatch watch(std::ref(recorder_));
  const auto missing = home_.root() / "missing";
  try {
    watch.add(missing, IN_CREATE);
    ADD_FAILURE() << "a missing folder was watched";
  } catch (const FileWatchError& e) {
    EXPECT_THAT(e.what(), HasSubstr(missing.string()));
  }
  EXPECT_THROW(watch.add(folder_, 0), FileWatchError);  // no event asked for
  // The watch itself still works.
  const int id = watch.add(folder_, IN_CREATE);
  write(folder_ / "after", "x");
  EXPECT_TRUE(recorder_.waitFor("after", IN_CREATE, id));
}

// When the kernel's queue runs over, the watch says so rather than quietly
// missing changes.
TEST_F(FileWatchTest, AnOverflowedQueueIsReported) {
  std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
  long limit = 0;
  limitFile >> limit;
  if (limit <= 0 || limit > (1 << 18)) GTEST_SKIP() << "queue limit " << limit;

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  bool first = true;
  FileWatch watch([&](const FileEvents& batch) {
    if (std::exchange(first, false)) {
      entered.set_value();
      released.wait();  // the queue fills meanwhile
    }
    recorder_(batch);
  });
  watch.add(folder_, IN_CREATE | IN_DELETE);
  write(folder_ / "first", "x");
  entered.get_future().wait();
  for (long i = 0; i <= limit; ++i) {
    const auto path = folder_ / ("f" + std::to_string(i % 64));
    write(path, "");
    std::filesystem::remove(path);
  }
  release.set_value();
  EXPECT_TRUE(recorder_.waitForOverflow());
}

TEST_F(FileWatchTest, ClosingStopsTheHandler) {
  auto watch = std::make_unique<FileWatch>(std::ref(recorder_));
  watch->add(folder_, IN_CLOSE_WRITE);
  write(folder_ / "before", "x");
  ASSERT_TRUE(recorder_.waitFor("before", IN_CLOSE_WRITE));
  watch->close();
  const int seen = recorder_.batches();
  write(folder_ / "after", "x");
  watch->close();  // twice is harmless
  watch.reset();
  EXPECT_EQ(recorder_.batches(), seen);
}

// Closing while a batch is being handled: the batch's handler may be the last
// thing the watch's thread runs, and the close must still happen (a watch
// whose thread ended before the close was queued kept its inotify descriptor,
// and its state kept itself alive).
TEST_F(FileWatchTest, ClosingDuringABatchLeavesNoDescriptorOpen) {
  const auto openDescriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
  };
  const auto before = openDescriptors();
  std::atomic<int> batches{0};
  for (int round = 0; round < 100; ++round) {
    FileWatch watch([&](const FileEvents&) { ++batches; });
    watch.add(folder_, IN_CLOSE_WRITE);
    write(folder_ / "x", "x");
    // Close at varying moments around the batch's handling.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(round);
    while (std::chrono::steady_clock::now() < until) {
    }
    watch.close();
  }
  EXPECT_GT(batches.load(), 0);
  EXPECT_EQ(openDescriptors(), before);
}

// A handler may close, and even destroy, its own watch (the last owner of a
// watching object letting go from inside a change notice).
TEST_F(FileWatchTest, AHandlerCanCloseItsOwnWatch) {
  std::promise<void> done;
  int calls = 0;
  std::unique_ptr<FileWatch> watch;
  watch = std::make_unique<FileWatch>([&](const FileEvents&) {
    if (++calls == 1) {
      watch.reset();
      done.set_value();
    }
  });
  watch->add(folder_, IN_CLOSE_WRITE);
  write(folder_ / "one", "x");
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(watch, nullptr);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace quib::platform
