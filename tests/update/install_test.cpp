#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "platform/platform.h"
#include "proc/proc.h"
#include "support/temp.h"
#include "update/fetch.h"
#include "update/install.h"

namespace kobarin::update {
namespace {

using test::write_text;

// A stand-in for the application: answers --version like it.
std::string fake_executable(const std::string& version_output, int exit_code = 0) {
  return "#!/bin/sh\necho '" + version_output + "'\nexit " + std::to_string(exit_code) + "\n";
}

void make_tree(const fs::path& tree, const std::string& exe_text) {
  write_text(tree / "bin" / "kobarin", exe_text);
  fs::permissions(tree / "bin" / "kobarin", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  write_text(tree / "share" / "kobarin" / "engine" / "batch_translate.py", "print('engine')\n");
  write_text(tree / "share" / "applications" / "kobarin.desktop", "[Desktop Entry]\n");
  write_text(tree / "share" / "icons" / "hicolor" / "32x32" / "apps" / "kobarin.png", "png");
}

std::string read_text(const fs::path& p) { return read_file(p).value_or(std::string("<missing>")); }

// A .tar.gz of `dir`'s content, made with the system's tar.
void make_archive(const fs::path& dir, const fs::path& archive) {
  SpawnOptions o;
  o.argv = {"/bin/tar", "-czf", archive.string(), "-C", dir.string(), "."};
  auto run = run_and_collect(o);
  ASSERT_TRUE(run.ok() && exited_successfully(run->status)) << (run.ok() ? run->err : run.error());
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(UpdateTree, OnlyATreeOfTheApplicationsOwnFilesIsSwapped) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& tree)> extra;
    const char* executable = "bin/kobarin";
    bool updatable;
  } cases[] = {
      {"the installed tree", [](const fs::path&) {}, "bin/kobarin", true},
      {"with the icon cache and an empty folder",
       [](const fs::path& t) {
         write_text(t / "share" / "icons" / "hicolor" / "icon-theme.cache", "c");
         fs::create_directories(t / "lib");
       },
       "bin/kobarin", true},
      {"another program in bin", [](const fs::path& t) { write_text(t / "bin" / "python3", "x"); }, "bin/kobarin",
       false},
      {"another program's icon",
       [](const fs::path& t) { write_text(t / "share" / "icons" / "hicolor" / "32x32" / "apps" / "gimp.png", "x"); },
       "bin/kobarin", false},
      {"a file at the top", [](const fs::path& t) { write_text(t / "README", "x"); }, "bin/kobarin", false},
      {"a link in bin", [](const fs::path& t) { fs::create_symlink("/bin", t / "bin" / "tools"); }, "bin/kobarin",
       false},
      {"a build folder", [](const fs::path&) {}, "share/kobarin", false},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    fs::path tree = dir / "kobarin";
    make_tree(tree, fake_executable("Kobarin 1.5.1"));
    c.extra(tree);
    auto found = platform::update_tree(tree / c.executable);
    EXPECT_EQ(found.ok(), c.updatable) << c.name << (found.ok() ? "" : ": " + found.error());
    if (found.ok()) {
      EXPECT_EQ(*found, tree) << c.name;
    }
  }
}

struct InstallFixture : ::testing::Test {
  test::TempDir dir;
  fs::path tree = dir / "opt" / "kobarin";
  fs::path archive = dir / "update.tar.gz";

  void SetUp() override { make_tree(tree, fake_executable("Kobarin 1.5.1")); }

  // A release archive: one folder "kobarin" holding a tree whose executable prints `version_output`.
  void release(const std::string& exe_text, std::function<void(const fs::path&)> extra = {}) {
    fs::path src = dir / "release";
    fs::remove_all(src);
    make_tree(src / "kobarin", exe_text);
    write_text(src / "kobarin" / "share" / "kobarin" / "engine" / "new.txt", "new\n");
    if (extra) extra(src);
    make_archive(src, archive);
  }

  void expect_old_tree_whole() {
    EXPECT_EQ(read_text(tree / "bin" / "kobarin"), fake_executable("Kobarin 1.5.1"));
    EXPECT_TRUE(check_executable_version(tree / "bin" / "kobarin", "1.5.1").ok());
    EXPECT_FALSE(fs::exists(tree / "share" / "kobarin" / "engine" / "new.txt"));
    EXPECT_EQ(names_in(tree.parent_path()), std::vector<std::string>{"kobarin"}) << "nothing left beside it";
  }
};

TEST_F(InstallFixture, SwapsTheNewTreeInAndKeepsTheOldOneBesideIt) {
  release(fake_executable("Kobarin 1.6.0"));
  ASSERT_TRUE(install_update(archive, tree, "1.6.0").ok());
  EXPECT_TRUE(check_executable_version(tree / "bin" / "kobarin", "1.6.0").ok());
  EXPECT_EQ(read_text(tree / "share" / "kobarin" / "engine" / "new.txt"), "new\n");
  // The old tree waits beside it, held by this (still running) copy.
  auto beside = names_in(tree.parent_path());
  ASSERT_EQ(beside.size(), 2u);
  fs::path staging = tree.parent_path() / beside[0];
  ASSERT_TRUE(beside[0].rfind(kStagingPrefix, 0) == 0) << beside[0];
  EXPECT_EQ(read_text(staging / "new" / "kobarin" / "bin" / "kobarin"), fake_executable("Kobarin 1.5.1"));
  remove_install_leftovers(tree);
  EXPECT_TRUE(fs::exists(staging)) << "a running copy's old tree stays while it runs";
}

TEST_F(InstallFixture, AFailedInstallLeavesTheOldVersionWholeAndNothingBesideIt) {
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* error_part;
  } cases[] = {
      {"a damaged archive",
       [&] {
         release(fake_executable("Kobarin 1.6.0"));
         auto bytes = read_file(archive).value();
         write_text(archive, bytes.substr(0, bytes.size() / 2));
       },
       "unpacked"},
      {"not an archive at all", [&] { write_text(archive, "<html>not found</html>"); }, "unpacked"},
      {"a new executable of another version", [&] { release(fake_executable("Kobarin 1.5.9")); }, "1.5.9"},
      {"a new executable that fails", [&] { release(fake_executable("Kobarin 1.6.0", 3)); }, "doesn't start"},
      {"a new executable that isn't one", [&] { release("not a program"); }, "doesn't start"},
      {"two folders in the archive",
       [&] { release(fake_executable("Kobarin 1.6.0"), [](const fs::path& s) { fs::create_directories(s / "x"); }); },
       "one folder"},
      {"a tree with more than the application",
       [&] {
         release(fake_executable("Kobarin 1.6.0"),
                 [](const fs::path& s) { write_text(s / "kobarin" / "bin" / "sudo", "x"); });
       },
       "isn't a Kobarin release"},
  };
  for (const auto& c : cases) {
    c.make();
    Status s = install_update(archive, tree, "1.6.0");
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_NE(s.error().find(c.error_part), std::string::npos) << c.name << ": " << s.error();
    expect_old_tree_whole();
  }
}

TEST_F(InstallFixture, AnInterruptedInstallIsClearedAwayUnlessAnotherCopyStillHoldsIt) {
  fs::path left = tree.parent_path() / (std::string(kStagingPrefix) + "abc123");
  write_text(left / "new" / "kobarin" / "bin" / "kobarin", "half");
  write_text(left / ".lock", "");
  fs::path held = tree.parent_path() / (std::string(kStagingPrefix) + "def456");
  write_text(held / ".lock", "");
  int fd = ::open((held / ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  fs::path other = tree.parent_path() / "kobarin-notes";  // not the installer's: never touched
  write_text(other / "x", "x");
  remove_install_leftovers(tree);
  ::close(fd);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(other / "x"));
  EXPECT_TRUE(fs::exists(tree / "bin" / "kobarin"));
}

TEST(UpdateExecutableCheck, AnExecutableThatHangsIsGivenUp) {
  test::TempDir dir;
  write_text(dir / "kobarin", "#!/bin/sh\nsleep 30\n");
  fs::permissions(dir / "kobarin", fs::perms::owner_all);
  auto t0 = std::chrono::steady_clock::now();
  Status s = check_executable_version(dir / "kobarin", "1.6.0", 1);
  EXPECT_FALSE(s.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

TEST(UpdateFetch, PlainHttpIsRefusedAndLeavesNoFile) {
  test::TempDir dir;
  std::atomic<bool> cancel{false};
  Status s = download_file("http://127.0.0.1:9/update.tar.gz", dir / "a", {}, 1 << 20, {}, cancel);
  ASSERT_FALSE(s.ok());
  EXPECT_FALSE(fs::exists(dir / "a"));
  auto m = fetch_manifest("http://127.0.0.1:9/latest.json", {});
  EXPECT_FALSE(m.ok());
}

}  // namespace
}  // namespace kobarin::update
