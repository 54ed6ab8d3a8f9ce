/*
 * Checks how an update is unpacked, tried out and swapped in for an installed tree, and that a
 * refused one leaves the old version as it was. The fixture builds a 1.5.1 tree and an archive of
 * a new release, and install_update is run on the two. Fake programs are shell scripts or texts,
 * so versions, failures and hangs can be chosen by the test. After a success the old tree lies in
 * a staging folder beside the new one until no process holds it, and then remove_install_leftovers
 * may clear it away. Other tests cover the check of which trees may be swapped, the time limit on
 * a started program and the refusal of plain HTTP.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <fstream>

#include "platform/platform.h"
#include "proc/proc.h"
#include "support/temp.h"
#include "update/fetch.h"
#include "update/install.h"
#include "update/release_fixture.h"

namespace kobarin::update {
namespace {

using test::ArchiveEntry;
using test::fake_executable;
using test::make_tree;
using test::write_text;

// A missing file gives a visible text, so a comparison fails with a readable message instead of
// stopping on an empty value.
std::string read_text(const fs::path& p) { return read_file(p).value_or(std::string("<missing>")); }

// A .tar.gz of `dir`'s content, made with the system's tar.
void make_archive(const fs::path& dir, const fs::path& archive) {
  SpawnOptions o;
  // With -C and "." the entries are named from the folder itself, such as "./kobarin/bin/kobarin",
  // so the temporary path doesn't get into the archive and the installer has to accept the leading
  // "./".
  o.argv = {"/bin/tar", "-czf", archive.string(), "-C", dir.string(), "."};
  auto run = run_and_collect(o);
  ASSERT_TRUE(run.ok() && exited_successfully(run->status)) << (run.ok() ? run->err : run.error());
}

// Sorted because directory_iterator gives no fixed order. Names starting with a dot are included,
// so a hidden folder left behind is seen as well.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A swap moves the whole folder, so anything in it that isn't the application's own would move
// too. update_tree gets the path of the executable and answers with the folder two levels above
// it. In the last case the tree is intact and the path alone, not ending in bin/kobarin, causes
// the refusal.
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

// dir must be declared first, as the two paths are built from it. The tree sits alone in "opt",
// with the archive and the release source outside, so whatever else appears in "opt" was put there
// by an install.
struct InstallFixture : ::testing::Test {
  test::TempDir dir;
  fs::path tree = dir / "opt" / "kobarin";
  fs::path archive = dir / "update.tar.gz";

  void SetUp() override { make_tree(tree, fake_executable("Kobarin 1.5.1")); }

  // A release archive: one folder "kobarin" holding a tree whose executable prints `version_output`.
  void release(const std::string& exe_text, std::function<void(const fs::path&)> extra = {}) {
    fs::path src = dir / "release";
    // Tests call release() several times; without this, files that an earlier case added would end
    // up in the next archive.
    fs::remove_all(src);
    make_tree(src / "kobarin", exe_text);
    // This file is in the release and not in the installed tree, which tells the two apart after
    // an install.
    write_text(src / "kobarin" / "share" / "kobarin" / "engine" / "new.txt", "new\n");
    // The callback gets the folder above "kobarin", so it can add a second top folder as well as
    // change the tree.
    if (extra) extra(src);
    make_archive(src, archive);
  }

  // The bytes are compared and the program is also run, since the right text without its execute
  // permission would still be a broken install. The last check wants the tree to be alone in its
  // parent folder.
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
  // The names are sorted, so beside[0] is the staging folder only because its prefix sorts before
  // "kobarin"; the next line confirms it.
  fs::path staging = tree.parent_path() / beside[0];
  ASSERT_TRUE(beside[0].rfind(kStagingPrefix, 0) == 0) << beside[0];
  // "new/kobarin" is where the release was unpacked. Finding 1.5.1 there shows that the two trees
  // have changed places.
  EXPECT_EQ(read_text(staging / "new" / "kobarin" / "bin" / "kobarin"), fake_executable("Kobarin 1.5.1"));
  remove_install_leftovers(tree);
  EXPECT_TRUE(fs::exists(staging)) << "a running copy's old tree stays while it runs";
}

// The tree isn't rebuilt between cases, so each install starts from what the failed one before it
// left. error_part tells at which step the refusal came, since a wrong step would also give a
// failed status.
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
         // The first half still begins as a gzip stream and then breaks off, so this fails part of
         // the way through, unlike the HTML text of the next case, which isn't an archive from its
         // first byte.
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
      {"a tree without the release marker",
       [&] {
         release(fake_executable("Kobarin 1.6.0"),
                 [](const fs::path& s) { fs::remove(s / "kobarin" / std::string(kReleaseMarker)); });
       },
       "isn't a Kobarin release"},
      {"a marker that says something else",
       [&] {
         release(fake_executable("Kobarin 1.6.0"),
                 [](const fs::path& s) { write_text(s / "kobarin" / std::string(kReleaseMarker), "Other\n"); });
       },
       "isn't a Kobarin release"},
  };
  for (const auto& c : cases) {
    // Runs here and not when the table is built, because the cases all write to the same archive
    // path.
    c.make();
    Status s = install_update(archive, tree, "1.6.0");
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_NE(s.error().find(c.error_part), std::string::npos) << c.name << ": " << s.error();
    expect_old_tree_whole();
  }
}

// The lock decides, not the presence of the file: both staging folders contain ".lock", but only
// the one that is locked stays. A folder with a similar name but without the staging prefix isn't
// touched at all.
TEST_F(InstallFixture, AnInterruptedInstallIsClearedAwayUnlessAnotherCopyStillHoldsIt) {
  fs::path left = tree.parent_path() / (std::string(kStagingPrefix) + "abc123");
  write_text(left / "new" / "kobarin" / "bin" / "kobarin", "half");
  write_text(left / ".lock", "");
  fs::path held = tree.parent_path() / (std::string(kStagingPrefix) + "def456");
  write_text(held / ".lock", "");
  // An flock belongs to the open file, not to the process, so this descriptor also conflicts with
  // one that the cleanup opens in the same process. It must stay open until
  // remove_install_leftovers has returned, as closing it gives up the lock.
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

// The script would sleep for 30 seconds. The limit of 1 must end it, and the bound of 10 seconds
// leaves room for a slow machine while still proving that nobody waited for the sleep.
TEST(UpdateExecutableCheck, AnExecutableThatHangsIsGivenUp) {
  test::TempDir dir;
  write_text(dir / "kobarin", "#!/bin/sh\nsleep 30\n");
  fs::permissions(dir / "kobarin", fs::perms::owner_all);
  auto t0 = std::chrono::steady_clock::now();
  Status s = check_executable_version(dir / "kobarin", "1.6.0", 1);
  EXPECT_FALSE(s.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

// cancel stays false, so the two failures aren't cancellations. The destination must not exist
// afterwards, or a leftover could be taken for a finished download.
TEST(UpdateFetch, PlainHttpIsRefusedAndLeavesNoFile) {
  test::TempDir dir;
  std::atomic<bool> cancel{false};
  Status s = download_file("http://127.0.0.1:9/update.tar.gz", dir / "a", {}, {1 << 20}, {}, cancel);
  ASSERT_FALSE(s.ok());
  EXPECT_FALSE(fs::exists(dir / "a"));
  auto m = fetch_manifest("http://127.0.0.1:9/latest.json", {}, cancel);
  EXPECT_FALSE(m.ok());
}


// What a signed archive may and may not unpack to: each case one archive made here, installed
// over a 1.5.1 tree; a refusal names the entry and leaves the old version whole.
TEST_F(InstallFixture, OnlyPlainFilesFoldersAndLinksInsideTheReleaseAreUnpacked) {
  using Entries = std::vector<ArchiveEntry>;
  // The extra entries come after a complete release, so the added entry is the one thing that can
  // cause a refusal, and a repeated name is met the second time as a duplicate.
  auto with = [](Entries extra) {
    Entries e = test::release_entries("1.6.0");
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
  };
  // Swaps the executable's entry in place and adds a working 1.6.0 program at share/kobarin/real.
  // The link inside the tree thus has a good target and is refused for being a link, not for
  // failing to start.
  auto replacing_exe = [](ArchiveEntry exe) {
    Entries e = test::release_entries("1.6.0");
    for (auto& x : e)
      if (x.path == "kobarin/bin/kobarin") x = exe;
    e.push_back({"kobarin/share/kobarin/real", AE_IFREG, 0755, fake_executable("Kobarin 1.6.0")});
    return e;
  };
  // Links are judged from their own folder. From kobarin/share/kobarin, "../../bin" reaches
  // kobarin/bin and is allowed, while "../../../etc" ends above the top folder. "here/../../../x"
  // looks like kobarin/x when "here/.." is simply cancelled, but "here" is a link to ".", so the
  // real path climbs three levels from share/kobarin and ends outside. Links have to be resolved,
  // not just counted.
  struct Case {
    const char* name;
    Entries entries;
    const char* error_part;  // nullptr: installed
  } cases[] = {
      {"a character device", with({{"kobarin/share/kobarin/null", AE_IFCHR, 0666}}), "share/kobarin/null\" is a device"},
      {"a block device", with({{"kobarin/disk", AE_IFBLK, 0666}}), "\"kobarin/disk\" is a device"},
      {"a FIFO", with({{"kobarin/share/kobarin/fifo", AE_IFIFO, 0644}}), "a FIFO"},
      {"a link to an absolute path", with({{"kobarin/share/kobarin/passwd", AE_IFLNK, 0777, "", "/etc/passwd"}}),
       "points outside"},
      {"a link that climbs out", with({{"kobarin/share/kobarin/up", AE_IFLNK, 0777, "", "../../../etc"}}),
       "points outside"},
      {"a link that climbs out through another link",
       with({{"kobarin/share/kobarin/here", AE_IFLNK, 0777, "", "."}, {"kobarin/share/kobarin/out", AE_IFLNK, 0777, "", "here/../../../x"}}),
       "points outside"},
      {"bin/kobarin a link out of the tree", replacing_exe({"kobarin/bin/kobarin", AE_IFLNK, 0777, "", "/bin/sh"}),
       "points outside"},
      {"bin/kobarin a link inside the tree",
       replacing_exe({"kobarin/bin/kobarin", AE_IFLNK, 0777, "", "../share/kobarin/real"}), "isn't a program"},
      {"a hard link", with({{"kobarin/share/kobarin/hard", AE_IFREG, 0644, "", "", "kobarin/bin/kobarin"}}),
       "is a hard link"},
      {"a path that climbs out", with({{"kobarin/../evil", AE_IFREG, 0644, "x"}}), "leads out"},
      {"an absolute path", with({{"/tmp/kobarin-evil", AE_IFREG, 0644, "x"}}), "absolute path"},
      {"a second top folder", with({{"other/x", AE_IFREG, 0644, "x"}}), "one folder"},
      {"a file named twice", with({{"kobarin/share/kobarin/engine/new.txt", AE_IFREG, 0644, "again"}}),
       "appears twice"},
      {"a file where the folder should be", {{"kobarin", AE_IFREG, 0644, "x"}}, "one folder"},
      {"an empty archive", {}, "empty"},
      {"a link that stays inside", with({{"kobarin/share/kobarin/engine/link.txt", AE_IFLNK, 0777, "", "new.txt"},
                                         {"kobarin/share/kobarin/top", AE_IFLNK, 0777, "", "../../bin"}}),
       nullptr},
      {"a later release's new files",
       with({{"kobarin/lib/", AE_IFDIR, 0755}, {"kobarin/lib/libnew.so", AE_IFREG, 0644, "elf"},
             {"kobarin/bin/kobarin-helper", AE_IFREG, 0755, "#!/bin/sh\n"}}),
       nullptr},
      {"a set-id program and a stranger's files",
       with({{"kobarin/share/kobarin/suid", AE_IFREG, 04755, "#!/bin/sh\n", "", "", 4321}}), nullptr},
      {"a read-only folder", with({{"kobarin/share/kobarin/ro/", AE_IFDIR, 0555}, {"kobarin/share/kobarin/ro/f", AE_IFREG, 0444, "f"}}),
       nullptr},
  };
  for (const auto& c : cases) {
    // A case that installs leaves version 1.6.0 and a staging folder behind, and the next install
    // of 1.6.0 would be refused as already present. So each case starts from a new 1.5.1 tree.
    fs::remove_all(tree.parent_path());
    make_tree(tree, fake_executable("Kobarin 1.5.1"));
    // Entries are written directly, because devices, foreign owners and names with ".." couldn't
    // be collected from ordinary files on disk by a normal user.
    test::write_archive(archive, c.entries);
    Status s = install_update(archive, tree, "1.6.0");
    if (c.error_part) {
      ASSERT_FALSE(s.ok()) << c.name;
      EXPECT_NE(s.error().find(c.error_part), std::string::npos) << c.name << ": " << s.error();
      expect_old_tree_whole();
      // The status alone doesn't prove that nothing was written before the refusal, so places
      // outside the install folder are looked at too.
      EXPECT_FALSE(fs::exists("/tmp/kobarin-evil")) << c.name;
      EXPECT_FALSE(fs::exists(tree.parent_path().parent_path() / "evil")) << c.name;
      continue;
    }
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.error();
    auto said = executable_version(tree / "bin" / "kobarin");
    EXPECT_EQ((said.ok() ? *said : said.error()), "1.6.0") << c.name;
    // The iterator doesn't enter linked folders, and lstat describes a link itself and not its
    // target. What counts is what ended up on disk, whatever the archive asked for: the entry with
    // owner 4321 must belong to the user running the install.
    for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it) {
      struct stat st{};
      ASSERT_EQ(::lstat(it->path().c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, ::geteuid()) << c.name << ": " << it->path();
      // Links are left out because Linux reports their mode as 0777, which would trip the check
      // for write permission. For the others, 04755 from the archive must have lost its set-id
      // bit.
      if (!S_ISLNK(st.st_mode)) {
        EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID | S_IWOTH | S_IWGRP), 0u) << c.name << ": " << it->path();
      }
      if (S_ISDIR(st.st_mode)) {
        // Holds for the archive's 0555 folder too; without write permission its owner couldn't
        // delete the files in it when the tree is cleared away later.
        EXPECT_EQ(st.st_mode & 0777, 0755u) << c.name << ": " << it->path();
      }
      EXPECT_TRUE(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) << it->path();
    }
    // The old tree beside it can always be cleared away once no install holds it.
    for (const auto& e : fs::directory_iterator(tree.parent_path()))
      if (e.path() != tree) remove_tree(e.path());
    EXPECT_EQ(names_in(tree.parent_path()), std::vector<std::string>{"kobarin"}) << c.name;
  }
}

// The version is compared with the executable found in the tree at install time, so a download
// that was newer when it started can still be refused. An equal version is refused like a higher
// one, with its own message.
TEST_F(InstallFixture, AnUpdateNotAboveTheVersionInstalledNowIsRefusedAtTheSwap) {
  struct Case {
    const char* installed_meanwhile;
    const char* error_part;
  } cases[] = {{"1.6.1", "A newer version is already installed"}, {"1.6.0", "Version 1.6.0 is already installed"}};
  for (const auto& c : cases) {
    // Another copy installed this version while ours waited with its 1.6.0 download.
    test::make_exe(tree / "bin" / "kobarin", fake_executable(std::string("Kobarin ") + c.installed_meanwhile));
    release(fake_executable("Kobarin 1.6.0"));
    Status s = install_update(archive, tree, "1.6.0");
    ASSERT_FALSE(s.ok()) << c.installed_meanwhile;
    EXPECT_NE(s.error().find(c.error_part), std::string::npos) << s.error();
    auto said = executable_version(tree / "bin" / "kobarin");
    EXPECT_EQ((said.ok() ? *said : said.error()), c.installed_meanwhile);
    EXPECT_EQ(names_in(tree.parent_path()), std::vector<std::string>{"kobarin"});
  }
}

// The old tree is moved aside and later deleted, and python3 would go with it. The install has to
// look at the tree again itself and refuse, even though the archive is good.
TEST_F(InstallFixture, AFileAddedToTheTreeBeforeTheSwapIsNotLost) {
  release(fake_executable("Kobarin 1.6.0"));
  write_text(tree / "bin" / "python3", "another program");
  Status s = install_update(archive, tree, "1.6.0");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("can't update itself"), std::string::npos) << s.error();
  EXPECT_EQ(read_text(tree / "bin" / "python3"), "another program");
  fs::remove(tree / "bin" / "python3");
  expect_old_tree_whole();
}

TEST_F(InstallFixture, TheLauncherEntryAndIconsOfTheInstallAreKept) {
  write_text(tree / "share" / "applications" / "kobarin.desktop", "[Desktop Entry]\nExec=\"/opt/kobarin/bin/kobarin\"\n");
  write_text(tree / "share" / "icons" / "hicolor" / "256x256" / "apps" / "kobarin.png", "old 256");
  // Without share/applications in the release, the desktop entry can only come from the installed
  // tree. Its Exec line holds a path of that install, which a release couldn't know.
  release(fake_executable("Kobarin 1.6.0"), [](const fs::path& s) {
    fs::remove_all(s / "kobarin" / "share" / "applications");
    write_text(s / "kobarin" / "share" / "icons" / "hicolor" / "32x32" / "apps" / "kobarin.png", "new 32");
  });
  ASSERT_TRUE(install_update(archive, tree, "1.6.0").ok());
  EXPECT_EQ(read_text(tree / "share" / "applications" / "kobarin.desktop"),
            "[Desktop Entry]\nExec=\"/opt/kobarin/bin/kobarin\"\n");
  EXPECT_EQ(read_text(tree / "share" / "icons" / "hicolor" / "256x256" / "apps" / "kobarin.png"), "old 256");
  EXPECT_EQ(read_text(tree / "share" / "icons" / "hicolor" / "32x32" / "apps" / "kobarin.png"), "new 32")
      << "the release's own icon wins";
  // The merged tree must still pass as the application's own, or this update would be the last one
  // possible.
  EXPECT_TRUE(platform::update_tree(tree / "bin" / "kobarin").ok());
}

// The old tree outlives the install while a copy started from it still runs; the install runs
// in a child process here, so its own hold on the folder ends with it.
TEST_F(InstallFixture, TheOldTreeStaysWhileACopyStartedFromItRuns) {
  // Taken before the install, so the hold is on the tree that is about to be moved aside and has
  // to go on working at its new place.
  auto running = hold_running_tree(tree / "bin" / "kobarin");
  ASSERT_TRUE(running.ok()) << running.error();
  release(fake_executable("Kobarin 1.6.0"));
  pid_t pid = ::fork();
  // _exit ends the child here, so it doesn't go on with the test or remove the temporary folder
  // that the parent still uses. The exit code is how the result gets back.
  if (pid == 0) _exit(install_update(archive, tree, "1.6.0").ok() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto beside = names_in(tree.parent_path());
  ASSERT_EQ(beside.size(), 2u);
  fs::path old_tree = tree.parent_path() / beside[0] / "new" / "kobarin";
  remove_install_leftovers(tree);
  EXPECT_TRUE(fs::exists(old_tree / "share" / "kobarin" / "engine" / "batch_translate.py"))
      << "a copy still runs from the old tree";
  // Gives up the last hold. The same cleanup call that had to spare the old tree a moment ago must
  // now remove the whole staging folder.
  running->reset();
  remove_install_leftovers(tree);
  EXPECT_EQ(names_in(tree.parent_path()), std::vector<std::string>{"kobarin"});
  EXPECT_EQ(executable_version(tree / "bin" / "kobarin").value_or("?"), "1.6.0");
}

// A process still running (or holding the pipe) after the check is ended with its group.
TEST(UpdateExecutableCheck, WhatTheProgramStartsEndsWithIt) {
  // Both scripts write the number of their background sleep to "$0.pid", that is kobarin.pid
  // beside the script. In the first, the program answers and exits while the sleep keeps the
  // output pipe open, so reading to the end of the pipe would take 30 seconds; the answer must
  // come within 1. The second says nothing and waits, so the limit of 2 ends it, within 5 seconds
  // in all.
  struct Case {
    const char* name;
    const char* script;
    bool answers;
  } cases[] = {
      {"a child left holding the output", "#!/bin/sh\necho 'Kobarin 1.6.0'\nsleep 30 &\necho $! > \"$0.pid\"\n", true},
      {"a program that hangs in a child", "#!/bin/sh\nsleep 30 &\necho $! > \"$0.pid\"\nwait\n", false},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    test::make_exe(dir / "kobarin", c.script);
    auto t0 = std::chrono::steady_clock::now();
    auto said = executable_version(dir / "kobarin", 2);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(c.answers ? 1 : 5)) << c.name;
    EXPECT_EQ(said.ok(), c.answers) << c.name << ": " << (said.ok() ? *said : said.error());
    // A missing file becomes "0", which fails the next check instead of making stoi throw.
    auto pid = std::stoi(read_file(dir / "kobarin.pid").value_or("0"));
    ASSERT_GT(pid, 0);
    // Gone, or a zombie waiting for whoever adopted it.
    bool alive = false;
    // A killed process can stay visible for a moment, so this asks up to 50 times, 20 ms apart,
    // about one second in all.
    for (int i = 0; i < 50; ++i) {
      auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
      // The state letter follows the name in parentheses, as in "123 (sleep) Z". A file that can't
      // be read means that the process is gone.
      alive = stat && stat->find(") Z") == std::string::npos;
      if (!alive) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(alive) << c.name;
  }
}

// Mode 0500 allows listing and entering a folder but not deleting from it, so remove_tree has to
// give itself write permission on the way down. When run as root the modes are no obstacle, and
// the test shows less.
TEST(UpdateTree, RemovingAFolderWithReadOnlyFoldersInside) {
  test::TempDir dir;
  write_text(dir / "x" / "ro" / "deep" / "f", "f");
  ::chmod((dir / "x" / "ro" / "deep").c_str(), 0500);
  ::chmod((dir / "x" / "ro").c_str(), 0500);
  remove_tree(dir / "x");
  EXPECT_FALSE(fs::exists(dir / "x"));
}
}  // namespace
}  // namespace kobarin::update
