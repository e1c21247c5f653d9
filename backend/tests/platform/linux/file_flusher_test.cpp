#include "platform/file_flusher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/test_roots.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A written file, still open, as a writer hands it over.
UniqueFd written(const fs::path& path, std::string_view text) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  EXPECT_TRUE(fd);
  EXPECT_EQ(::write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  return fd;
}

TEST(FileFlusher, FilesFromManyWritersAreAllDoneWhenFinishReturns) {
  test::TempDir dir;
  const std::size_t before = open_descriptors();
  // More files than may wait open at once, so writers also go through the bound on open handles.
  constexpr int kWriters = 8;
  constexpr int kEach = 200;
  FileFlusher flusher;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        flusher.add(written(dir.path() / ("f" + std::to_string(w) + "-" + std::to_string(i)), "data"));
      }
    });
  }
  for (auto& t : writers) t.join();
  flusher.add(UniqueFd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));  // folders too
  EXPECT_TRUE(flusher.finish());
  EXPECT_EQ(open_descriptors(), before) << "every handed-over file is closed";
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), kWriters * kEach);
}

TEST(FileFlusher, AFailedFlushIsReportedAndEveryFileStillClosed) {
  test::TempDir dir;
  const std::size_t before = open_descriptors();
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  UniqueFd keep_write_end(pipe_fds[1]);
  {
    FileFlusher flusher;
    flusher.add(written(dir.path() / "a", "a"));
    flusher.add(UniqueFd(pipe_fds[0]));  // cannot be flushed
    flusher.add(written(dir.path() / "b", "b"));
    EXPECT_FALSE(flusher.finish());
  }
  keep_write_end.close();
  EXPECT_EQ(open_descriptors(), before);
}

TEST(FileFlusher, DroppedWithoutFinishWaitsForWhatItHolds) {
  test::TempDir dir;
  const std::size_t before = open_descriptors();
  {
    FileFlusher flusher;  // an extraction that failed half-way
    for (int i = 0; i < 50; ++i) flusher.add(written(dir.path() / std::to_string(i), "x"));
  }
  EXPECT_EQ(open_descriptors(), before);
  // Nothing touches the folder afterwards: it can go at once.
  fs::remove_all(dir.path());
}

}  // namespace
}  // namespace orvane::platform
