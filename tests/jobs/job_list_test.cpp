#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include "jobs/jobs.h"
#include "support/temp.h"

namespace kobarin {
namespace {

using test::TempHome;
using test::write_text;

TEST(JobList, SavedTextComesBackExactly) {
  TempHome home;
  fs::path ws = home.path() / "w";
  fs::create_directories(ws);
  EXPECT_EQ(load_jobs("~/w"), "");

  for (std::string text : {std::string("[]"), std::string("[{\"id\":1,\"file\":\"本 [JP].cbz\"}]\n  \r\n"), std::string()}) {
    ASSERT_TRUE(save_jobs("~/w", text));
    EXPECT_EQ(load_jobs("~/w"), text);
  }
  // Only the list itself is left in the workspace.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(ws)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{".kobarin-jobs.json"});
}

// The id of a process that has ended and been reaped.
pid_t ended_process() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status;
  ::waitpid(pid, &status, 0);
  return pid;
}

TEST(JobList, SaveRemovesWhatKilledSavesLeftBehind) {
  TempHome home;
  fs::path ws = home.path() / "w";
  fs::create_directories(ws);
  const std::string base = std::string(kJobsFileName) + ".tmp-";
  const std::string killed = base + std::to_string(ended_process()) + "-123";
  const std::string in_progress = base + std::to_string(::getpid()) + "-456";
  const std::string old = base + std::to_string(::getppid()) + "-789";
  for (const auto& name : {killed, in_progress, old}) write_text(ws / name, "[");
  fs::last_write_time(ws / old, fs::file_time_type::clock::now() - std::chrono::hours(2));
  write_text(ws / ".kobarin-jobs.json.bak", "mine");

  ASSERT_TRUE(save_jobs("~/w", "[]"));
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(ws)) names.insert(e.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{".kobarin-jobs.json", ".kobarin-jobs.json.bak", in_progress}));
}

TEST(JobList, UnreadableListReadsEmptyAndStaysUntilSaved) {
  TempHome home;
  fs::path file = home.path() / "w" / ".kobarin-jobs.json";
  write_text(file, "[\"\xff\xfe\"]");
  EXPECT_EQ(load_jobs("~/w"), "");
  EXPECT_EQ(read_file(file).value_or(""), "[\"\xff\xfe\"]");

  ASSERT_TRUE(save_jobs("~/w", "[1]"));
  EXPECT_EQ(load_jobs("~/w"), "[1]");

  fs::remove(file);
  fs::create_directory(file);  // a folder in its place can't be read as the list
  EXPECT_EQ(load_jobs("~/w"), "");
}

TEST(JobList, SaveFailsWithoutTheWorkspaceAndKeepsTheOldList) {
  TempHome home;
  auto r = save_jobs("~/missing", "[]");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(home.path() / "missing"));

  fs::path file = home.path() / "w" / ".kobarin-jobs.json";
  write_text(file, "[\"old\"]");
  fs::create_directory(home.path() / "w" / "blocker");
  // A list that can't be moved into place (a folder holds its name) leaves nothing behind.
  fs::path blocked = home.path() / "v" / ".kobarin-jobs.json";
  fs::create_directories(blocked / "inside");
  auto moved = save_jobs("~/v", "[\"new\"]");
  ASSERT_FALSE(moved);
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(home.path() / "v")) entries += e.path() != blocked;
  EXPECT_EQ(entries, 0u);
  EXPECT_EQ(load_jobs("~/w"), "[\"old\"]");
}

}  // namespace
}  // namespace kobarin

namespace kobarin {
namespace {

// Two copies of the application on one workspace, each with the queue it loaded: the first
// save goes through, the other copy's is refused and leaves the first one's list alone, until
// that copy reads the list again.
TEST(JobList, TwoCopiesNeverSaveOverEachOthersList) {
  TempHome home;
  fs::path ws = home.path() / "w";
  fs::create_directories(ws);
  write_text(ws / kJobsFileName, "[\"both saw this\"]");
  int loaded[2], go[2];
  ASSERT_EQ(::pipe(loaded), 0);
  ASSERT_EQ(::pipe(go), 0);
  pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    int ok = load_jobs("~/w") == "[\"both saw this\"]";
    char byte = 1;
    ok &= ::write(loaded[1], &byte, 1) == 1 && ::read(go[0], &byte, 1) == 1;
    Status saved = save_jobs("~/w", "[\"the other copy's\"]");
    ok &= !saved && saved.error() == kJobsChangedElsewhere;
    ::_exit(ok ? 0 : 1);
  }
  EXPECT_EQ(load_jobs("~/w"), "[\"both saw this\"]");
  char byte = 0;
  ASSERT_EQ(::read(loaded[0], &byte, 1), 1);
  ASSERT_TRUE(save_jobs("~/w", "[\"this copy's\"]"));
  ASSERT_EQ(::write(go[1], &byte, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other copy's save wasn't refused";
  for (int fd : {loaded[0], loaded[1], go[0], go[1]}) ::close(fd);
  EXPECT_EQ(read_file(ws / kJobsFileName).value_or(""), "[\"this copy's\"]");

  // A copy that hasn't read the list since it changed can't save either; reading it again lets it.
  write_text(ws / kJobsFileName, "[\"changed by another copy\"]");
  auto refused = save_jobs("~/w", "[\"stale\"]");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kJobsChangedElsewhere);
  EXPECT_EQ(load_jobs("~/w"), "[\"changed by another copy\"]");
  EXPECT_TRUE(save_jobs("~/w", "[\"after reading it\"]"));
  EXPECT_EQ(read_file(ws / kJobsFileName).value_or(""), "[\"after reading it\"]");
}

}  // namespace
}  // namespace kobarin
