/*
 * Tests the Linux Trash, a folder with the items in files/ and one .trashinfo per item in info/
 * that records the old path and the date. Most tests go through the platform functions:
 * move_to_trash answers the new path, rename_no_replace brings the item back, and forget_trashed
 * then drops its info. TempHome puts the home Trash below a temporary folder, while the
 * OtherVolume fixture uses /dev/shm to reach the Trash of another volume. The lower-level
 * functions for encoding, choosing a volume's Trash and moving into a given one are also called
 * directly.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fs.h"
#include "platform/linux/trash.h"
#include "platform/platform.h"
#include "support/temp.h"

namespace kobarin {
namespace {

using test::TempDir;
using test::TempHome;
using test::write_text;
namespace lt = platform::linux_trash;

std::string text_of(const fs::path& p) {
  auto r = read_file(p);
  return r ? *r : std::string("<unreadable>");
}

// Goes from <trash>/files/A.cbz to <trash>/info/A.cbz.trashinfo; the ending is added to the whole
// file name, not put in place of ".cbz".
fs::path info_of(const fs::path& trashed) {
  return trashed.parent_path().parent_path() / "info" / (trashed.filename().string() + ".trashinfo");
}

// Answers 0 when stat fails, so two missing paths would look like one volume; compare only paths
// that exist.
dev_t device_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_dev : 0;
}

TEST(LinuxTrash, EncodesPathsAsUriPaths) {
  // Encoding works byte by byte with uppercase hex digits: "ü" is two bytes in UTF-8 and becomes
  // %C3%BC. Slashes stay, since they separate the parts of the path.
  const std::pair<std::string, std::string> cases[] = {
      {"/home/u/A.cbz", "/home/u/A.cbz"},
      {"/a b/C [EN (AI)].cbz", "/a%20b/C%20%5BEN%20%28AI%29%5D.cbz"},
      {"/x/ü%#?\n", "/x/%C3%BC%25%23%3F%0A"},
      {"/-._~", "/-._~"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(lt::encode_path(in), out) << in;
}

TEST(LinuxTrash, TrashinfoHoldsPathAndLocalDate) {
  // The date is written in local time without an offset, so the zone must be fixed to get a known
  // text. tzset makes the C library take up the changed variable.
  test::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  EXPECT_EQ(lt::trashinfo_text("/w/library/A b.cbz", 1700000000),
            "[Trash Info]\nPath=/w/library/A%20b.cbz\nDeletionDate=2023-11-14T22:13:20\n");
}

TEST(LinuxTrash, HomeTrashFollowsXdgDataHome) {
  TempHome home;
  EXPECT_EQ(lt::home_trash(), home.path() / ".local/share/Trash");
  {
    test::ScopedEnv data("XDG_DATA_HOME", "/data/here");
    EXPECT_EQ(lt::home_trash(), fs::path("/data/here/Trash"));
  }
  // A relative value is ignored, and the default folder below the home is used instead.
  test::ScopedEnv relative("XDG_DATA_HOME", "relative/data");
  EXPECT_EQ(lt::home_trash(), home.path() / ".local/share/Trash");
}

TEST(LinuxTrash, MovesToHomeTrashAndPutsBack) {
  TempHome home;
  TempDir work;
  fs::path book = work / "library" / "A b.cbz";
  write_text(book, "first");

  // The answer has two layers, an error or success, and within success an optional path; hence the
  // checks of both and the double dereference.
  auto moved = platform::move_to_trash(book);
  ASSERT_TRUE(moved) << moved.error();
  ASSERT_TRUE(*moved);
  fs::path trashed = **moved;
  EXPECT_EQ(trashed, home.path() / ".local/share/Trash/files/A b.cbz");
  EXPECT_FALSE(fs::exists(book));
  EXPECT_EQ(text_of(trashed), "first");
  std::string info = text_of(info_of(trashed));
  // The date is checked only for its shape, as the moment of the move isn't known. The encoded
  // path can go into the pattern as it is, because brackets and parentheses have already become %
  // codes.
  EXPECT_TRUE(std::regex_match(info, std::regex("\\[Trash Info\\]\nPath=" + lt::encode_path(book.string()) +
                                                "\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")))
      << info;
  struct stat st {};
  ASSERT_EQ(::stat((home.path() / ".local/share/Trash").c_str(), &st), 0);
  // The Trash is created for its owner alone, whatever the umask of the process would have
  // allowed.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A second book of the same name gets a name of its own; neither is overwritten.
  write_text(book, "second");
  auto again = platform::move_to_trash(book);
  ASSERT_TRUE(again && *again);
  // The number goes before the extension, so the file keeps its type.
  EXPECT_EQ(**again, home.path() / ".local/share/Trash/files/A b.2.cbz");
  EXPECT_EQ(text_of(trashed), "first");

  EXPECT_TRUE(platform::is_in_trash(trashed));
  // Putting back takes two steps in this order: if the rename were refused, the item would still
  // be in the Trash and would still need its info.
  ASSERT_TRUE(platform::rename_no_replace(trashed, book));
  platform::forget_trashed(trashed);
  EXPECT_FALSE(fs::exists(info_of(trashed)));
  // Forgetting one item must leave the info of the other one alone, though both came from the same
  // path.
  EXPECT_TRUE(fs::exists(info_of(**again)));
  EXPECT_EQ(text_of(book), "first");

  // Putting back never replaces what is there now.
  auto refused = platform::rename_no_replace(**again, book);
  EXPECT_FALSE(refused);
  EXPECT_EQ(text_of(book), "first");
  EXPECT_EQ(text_of(**again), "second");
}

TEST(LinuxTrash, HomeTrashMayBeTheUsersOwnLink) {
  TempHome home;
  TempDir work;
  fs::create_directories(home.path() / ".local/share");
  fs::create_directories(home.path() / "elsewhere");
  // A link in place of the home Trash is followed, unlike a linked Trash at the top of a volume,
  // which is turned down further below.
  fs::create_directory_symlink(home.path() / "elsewhere", home.path() / ".local/share/Trash");
  write_text(work / "A.cbz", "a");
  auto moved = platform::move_to_trash(work / "A.cbz");
  ASSERT_TRUE(moved && *moved);
  EXPECT_EQ(text_of(home.path() / "elsewhere/files/A.cbz"), "a");
  EXPECT_TRUE(platform::is_in_trash(**moved));
}

TEST(LinuxTrash, LeftoverInFilesWithoutInfoIsNotReplaced) {
  TempHome home;
  TempDir work;
  fs::path files = home.path() / ".local/share/Trash/files";
  // The name is taken in files/ but has no info, so looking for a free name in info/ alone
  // wouldn't notice it.
  write_text(files / "A.cbz", "leftover");
  fs::path book = work / "A.cbz";
  write_text(book, "book");
  auto moved = platform::move_to_trash(book);
  ASSERT_TRUE(moved && *moved);
  EXPECT_EQ(**moved, files / "A.2.cbz");
  EXPECT_EQ(text_of(files / "A.cbz"), "leftover");
  // An info written for "A.cbz" while trying that name would describe the leftover as this book,
  // so none may remain.
  EXPECT_FALSE(fs::exists(info_of(files / "A.cbz")));
}

TEST(LinuxTrash, LongNamesAreShortenedToFitBesideTheirInfo) {
  TempHome home;
  TempDir work;
  std::string long_stem;
  while (long_stem.size() < 249) long_stem += "漢";  // 83 characters of three bytes
  // The name has 249 + 4 = 253 bytes and fits the usual limit of 255, but with ".trashinfo" it
  // would need 263. The name in the Trash can therefore have at most 245 bytes.
  fs::path book = work / (long_stem + ".cbz");
  write_text(book, "long");
  auto moved = platform::move_to_trash(book);
  ASSERT_TRUE(moved) << moved.error();
  ASSERT_TRUE(*moved);
  std::string name = (*moved)->filename().string();
  EXPECT_LT(name.size(), book.filename().string().size());
  EXPECT_LE(name.size() + 10, 255u);
  EXPECT_TRUE(long_stem.starts_with(name.substr(0, name.size() - 4))) << "cut inside a character";
  EXPECT_TRUE(name.ends_with(".cbz"));
  EXPECT_EQ(text_of(**moved), "long");
  // The info keeps the full original path, since the shortened name is no longer enough to put the
  // book back.
  EXPECT_NE(text_of(info_of(**moved)).find(lt::encode_path(book.string())), std::string::npos);
}

TEST(LinuxTrash, RecognisesOnlyItemsOfATrash) {
  TempHome home;
  const std::string uid = std::to_string(::getuid());
  fs::path trash = home.path() / ".local/share/Trash";
  // Only a direct child of files/ counts: not the folder itself, not something deeper, and not a
  // path that climbs out again with "..".
  const std::pair<fs::path, bool> cases[] = {
      {trash / "files/A.cbz", true},
      // A volume's Trash that isn't there, or isn't at the top of its volume, is no Trash.
      {"/mnt/disk/.Trash-" + uid + "/files/A.cbz", false},
      {"/mnt/disk/.Trash/" + uid + "/files/A.cbz", false},
      {"/mnt/disk/.Trash-99999/files/A.cbz", false},
      {home.path() / ("Downloads/.Trash-" + uid + "/files/A.cbz"), false},
      {home.path() / ("Downloads/.Trash/" + uid + "/files/A.cbz"), false},
      {trash / "info/A.cbz.trashinfo", false},
      {trash / "files", false},
      {trash / "files/sub/A.cbz", false},
      {trash / "files/../../../../A.cbz", false},
      {"files/A.cbz", false},
      {home.path() / "library/A.cbz", false},
      {"/mnt/disk/.Trashes/files/A.cbz", false},
  };
  // The look-alikes exist for real, as a download could bring them.
  fs::create_directories(home.path() / ("Downloads/.Trash-" + uid) / "files");
  fs::create_directories(home.path() / ("Downloads/.Trash/" + uid) / "files");
  // With the sticky bit this folder looks just like a volume's shared .Trash; what rules it out is
  // that Downloads isn't the top of a volume.
  fs::permissions(home.path() / "Downloads/.Trash", fs::perms::sticky_bit, fs::perm_options::add);
  fs::create_directories(trash / "files");
  for (const auto& [p, in] : cases) EXPECT_EQ(platform::is_in_trash(p), in) << p;
}

// Each block gives volume_trash a fresh folder as the top of a volume. A real .Trash folder with
// the sticky bit leads to .Trash/<uid>; in the other cases the choice falls on .Trash-<uid>, and
// if that is a file or a link the call fails.
TEST(LinuxTrash, VolumeTrashChoosesTheSharedFolderOnlyWhenSafe) {
  const uid_t uid = ::getuid();
  const std::string id = std::to_string(uid);
  {
    TempDir top;
    auto t = lt::volume_trash(top.path(), uid);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(*t, top / (".Trash-" + id));
    EXPECT_TRUE(fs::is_directory(*t / "files") && fs::is_directory(*t / "info"));
  }
  {
    TempDir top;
    // The mode is set by a separate chmod because the umask would cut bits from the one given at
    // creation.
    fs::create_directory(top / ".Trash");
    ::chmod((top / ".Trash").c_str(), 01777);
    auto t = lt::volume_trash(top.path(), uid);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(*t, top / ".Trash" / id);
  }
  {
    TempDir top;  // not sticky
    fs::create_directory(top / ".Trash");
    ::chmod((top / ".Trash").c_str(), 0777);
    auto t = lt::volume_trash(top.path(), uid);
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, top / (".Trash-" + id));
  }
  {
    TempDir top;  // a link to a sticky folder
    // The target has the right mode, so the link alone must be what turns this .Trash down.
    fs::create_directory(top / "elsewhere");
    ::chmod((top / "elsewhere").c_str(), 01777);
    fs::create_directory_symlink(top / "elsewhere", top / ".Trash");
    auto t = lt::volume_trash(top.path(), uid);
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, top / (".Trash-" + id));
    // Nothing may have been created through the link on the way to the other choice.
    EXPECT_TRUE(fs::is_empty(top / "elsewhere"));
  }
  {
    TempDir top;  // .Trash-$uid is a file, or a link: no Trash there
    write_text(top / (".Trash-" + id), "x");
    EXPECT_FALSE(lt::volume_trash(top.path(), uid));
    TempDir top2, target;
    fs::create_directory_symlink(target.path(), top2 / (".Trash-" + id));
    EXPECT_FALSE(lt::volume_trash(top2.path(), uid));
    EXPECT_TRUE(fs::is_empty(target.path()));
  }
}

// /dev/shm is a volume of its own on most Linux systems; it stands in for a second disk.
class OtherVolume : public ::testing::Test {
 protected:
  // Skips the test where no second volume can be had. dir_ is set before the volumes are compared,
  // so TearDown, which also runs after a skip, removes the folder in that case too.
  void SetUp() override {
    if (!fs::is_directory("/dev/shm") || ::access("/dev/shm", W_OK) != 0)
      GTEST_SKIP() << "no writable /dev/shm to act as a second volume";
    // mkdtemp writes the final name over the X's, so it needs a buffer it may change.
    std::string tmpl = "/dev/shm/kobarin-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    if (device_of(dir_) == device_of(fs::temp_directory_path()))
      GTEST_SKIP() << "/dev/shm is on the same volume as the temporary folder";
    volume_trash_ = "/dev/shm/.Trash-" + std::to_string(::getuid());
    // Must be noted before the test body runs, since afterwards a Trash made by the test looks
    // like one that was there before.
    made_volume_trash_ = !fs::exists(volume_trash_);
  }
  // fs::remove deletes only empty folders and here reports errors through ec, so a folder with
  // items in it stays. files and info go first, or their parent would never be empty.
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
    // Only empty folders that this test made go; anyone else's Trash stays as it was.
    if (made_volume_trash_)
      for (const fs::path& d : {volume_trash_ / "files", volume_trash_ / "info", volume_trash_}) fs::remove(d, ec);
  }
  fs::path dir_;
  fs::path volume_trash_;
  bool made_volume_trash_ = false;
};

TEST_F(OtherVolume, GoesToThatVolumesTrashNeverACopy) {
  TempHome home;
  fs::path book = dir_ / "Z-kobarin-test.cbz";
  write_text(book, "far");
  auto moved = platform::move_to_trash(book);
  ASSERT_TRUE(moved) << moved.error();
  ASSERT_TRUE(*moved);
  fs::path trashed = **moved;
  // The same device as the book's folder means that the item never left its volume.
  EXPECT_EQ(device_of(trashed), device_of(dir_));
  EXPECT_TRUE(platform::is_in_trash(trashed)) << trashed;
  EXPECT_FALSE(fs::exists(home.path() / ".local/share/Trash/files/Z-kobarin-test.cbz"));
  EXPECT_EQ(text_of(trashed), "far");
  // Relative to the volume's top folder, so the entry stays right wherever it is mounted next
  // (an absolute path would send a restore to the old mount point).
  auto info = text_of(info_of(trashed));
  std::string relative = book.lexically_relative("/dev/shm").string();
  EXPECT_NE(info.find("\nPath=" + lt::encode_path(relative) + "\n"), std::string::npos) << info;
  ASSERT_TRUE(platform::rename_no_replace(trashed, book));
  platform::forget_trashed(trashed);
  EXPECT_FALSE(fs::exists(info_of(trashed)));

  // A Trash on the wrong volume is refused outright: the item stays, no info is left behind.
  fs::path home_trash = lt::home_trash();
  // Creates files/ and info/ beforehand, because fs::is_empty below would throw on a folder that
  // doesn't exist.
  ASSERT_TRUE(lt::prepare_trash(home_trash));
  // A rename can't cross volumes, so the move must fail without falling back to a copy, and an
  // info begun for it must be gone again.
  auto refused = lt::move_into(home_trash, book, 0);
  EXPECT_FALSE(refused);
  EXPECT_EQ(text_of(book), "far");
  EXPECT_TRUE(fs::is_empty(home_trash / "files"));
  EXPECT_TRUE(fs::is_empty(home_trash / "info"));
}

}  // namespace
}  // namespace kobarin
