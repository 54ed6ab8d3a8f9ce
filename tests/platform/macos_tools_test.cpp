/*
 * Checks the macOS helpers for the Trash and Finder through the argument lists they build and the
 * way they read a tool's status and output. No real tool is started: move_to_trash_with takes the
 * runner and the existence check as parameters, and the tests pass lambdas. It uses the trash tool
 * when that is installed and osascript otherwise, then needs a status of 0 and the file gone
 * before it reports success.
 */
#include <gtest/gtest.h>

#include "platform/macos/finder.h"
#include "platform/macos/trash.h"
#include "platform/macos/xattr.h"

namespace kobarin::platform::macos {
namespace {

using Args = std::vector<std::string>;

TEST(MacTrash, ArgumentListsKeepThePathOutOfTheScript) {
  TrashTools tools{"/fake/trash", "/fake/osascript"};
  // The quotes and "&" would end the string and add code if the path were pasted into the
  // AppleScript. As an argument after the script it reaches the script through argv and is never
  // parsed.
  const std::string path = "/w/library/A\" & quit & \".cbz";
  EXPECT_EQ(trash_tool_args(tools, path), (Args{"/fake/trash", "-v", path}));
  EXPECT_EQ(finder_trash_args(tools, path),
            (Args{"/fake/osascript", "-e", "on run argv", "-e",
                  "tell application \"Finder\" to delete (POSIX file (item 1 of argv))", "-e", "end run", path}));
  EXPECT_EQ(TrashTools{}.trash, "/usr/bin/trash");
  EXPECT_EQ(TrashTools{}.osascript, "osascript");
}

TEST(MacTrash, ReadsWhereTheToolMovedTheFile) {
  // A line counts only if it begins exactly with "# Moved " and ends with the closing quote, give
  // or take a line ending; even a space after the quote spoils it. A first such line that can't be
  // read ends the search, though a later one would fit. Bytes that aren't UTF-8 come back as
  // U+FFFD, so such a path no longer names the file exactly.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"# Moved \"/w/library/A.cbz\" to \"/Users/u/.Trash/A.cbz\"\n", "/Users/u/.Trash/A.cbz"},
      {"# Moved \"/w/A.cbz\" to \"/Users/u/.Trash/A 12.01.07.cbz\"\r\n", "/Users/u/.Trash/A 12.01.07.cbz"},
      {"noise\n# Moved \"/a\" to \"/b\"\n# Moved \"/c\" to \"/d\"\n", "/b"},
      // The last " to " decides.
      {"# Moved \"/w/a\" to \"b.cbz\" to \"/T/.Trash/c.cbz\"", "/T/.Trash/c.cbz"},
      {"# Moved \"/w/\xff.cbz\" to \"/T/.Trash/\xff.cbz\"\n", "/T/.Trash/\xEF\xBF\xBD.cbz"},
      {"", std::nullopt},
      {"Moved \"/a\" to \"/b\"\n", std::nullopt},
      {"#  Moved \"/a\" to \"/b\"\n", std::nullopt},
      {"# Moved \"/a\" to /b\n", std::nullopt},
      {"# Moved \"/a\" to \"/b\n", std::nullopt},
      {"# Moved \"/a\" to \"", std::nullopt},
      {"# Moved \"/a\" to \"/b\" \n", std::nullopt},
      {"# Moved somewhere\n# Moved \"/a\" to \"/b\"\n", std::nullopt},  // the first such line decides
  };
  for (const auto& [out, want] : cases) EXPECT_EQ(parse_trash_output(out), want) << out;
}

TEST(MacTrash, OutcomesOfTheTools) {
  auto done = trash_tool_outcome(0, false, "# Moved \"/a\" to \"/T/.Trash/a\"\n");
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, std::optional<std::string>("/T/.Trash/a"));
  // Success without a readable line is still success; only the new place is unknown.
  auto silent = trash_tool_outcome(0, false, "");
  ASSERT_TRUE(silent);
  EXPECT_FALSE(*silent);
  // The second argument being true fails the move even with status 0 and a good output line.
  for (auto r : {trash_tool_outcome(1, false, ""), trash_tool_outcome(0, true, "# Moved \"/a\" to \"/b\"")}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Couldn't move it to the Trash.");
  }
  auto finder = finder_trash_outcome(0);
  ASSERT_TRUE(finder);
  // A move through Finder never says where the file went, so its success holds no path.
  EXPECT_FALSE(*finder);
  EXPECT_FALSE(finder_trash_outcome(1));
}

TEST(MacTrash, ChoosesTheToolAndReadsItsRun) {
  TrashTools tools{"/fake/trash", "osascript"};
  const std::string book = "/w/library/A.cbz";
  struct Case {
    bool tool_installed;
    ToolRun run;
    bool gone_after;
    std::optional<std::optional<std::string>> want;  // nullopt: the move fails
    std::string first_arg;
  } cases[] = {
      {true, {0, "# Moved \"/w/library/A.cbz\" to \"/Users/u/.Trash/A.cbz\"\n"}, true,
       std::optional<std::string>("/Users/u/.Trash/A.cbz"), "/fake/trash"},
      {true, {0, "done\n"}, true, std::optional<std::string>(), "/fake/trash"},
      {true, {0, ""}, false, std::nullopt, "/fake/trash"},   // said yes, file still there
      {true, {2, ""}, true, std::nullopt, "/fake/trash"},
      {true, {-1, ""}, true, std::nullopt, "/fake/trash"},   // couldn't start
      {false, {0, ""}, true, std::optional<std::string>(), "osascript"},
      {false, {1, ""}, true, std::nullopt, "osascript"},
  };
  for (const auto& c : cases) {
    std::vector<Args> runs;
    bool ran = false;
    auto run = [&](const Args& args) {
      runs.push_back(args);
      ran = true;
      return c.run;
    };
    // Answers two different questions: for the tool's path, whether it is installed; for the book,
    // whether it is still there, which can change only after the runner was called.
    auto exists = [&](const std::string& p) { return p == tools.trash ? c.tool_installed : !(ran && c.gone_after); };
    auto r = move_to_trash_with(tools, book, run, exists);
    // Exactly one tool runs per move: when the trash tool fails, osascript isn't tried after it.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].front(), c.first_arg);
    EXPECT_EQ(runs[0].back(), book);
    if (!c.want) {
      ASSERT_FALSE(r) << c.run.out;
      EXPECT_EQ(r.error(), "Couldn't move it to the Trash.");
    } else {
      ASSERT_TRUE(r) << c.run.out;
      EXPECT_EQ(*r, *c.want);
    }
  }
}

TEST(MacTrash, TrashFolderRule) {
  // A whole path component must be ".Trash" or ".Trashes" in exactly this case, at any depth.
  // Unlike the Linux rule, the Trash folder itself counts as well.
  const std::pair<std::string, bool> cases[] = {
      {"/Users/u/.Trash/A.cbz", true},
      {"/Volumes/D/.Trashes/501/A.cbz", true},
      {"/Users/u/.Trash", true},
      {"/Users/u/.trash/A.cbz", false},
      {"/Users/u/.Trash-1000/A.cbz", false},
      {"/Users/u/x.Trash/A.cbz", false},
      {"/Users/u/library/A.cbz", false},
      {"", false},
  };
  for (const auto& [p, in] : cases) EXPECT_EQ(is_in_trash(p), in) << p;
}

TEST(MacFinder, OpenAndRevealArguments) {
  EXPECT_EQ(open_file_args("open", "/w/library/A.cbz"), (Args{"open", "/w/library/A.cbz"}));
  // All files go into one call behind a single -R, so they are revealed together.
  EXPECT_EQ(reveal_files_args("open", {"/w/library/A.cbz", "/w/library/B.cbz", "/w/library/C.cbz"}),
            (Args{"open", "-R", "/w/library/A.cbz", "/w/library/B.cbz", "/w/library/C.cbz"}));
  // Finder reads its tags from the attribute of this exact name; under another spelling they
  // wouldn't show up.
  EXPECT_EQ(std::string(kTagAttributeName), "com.apple.metadata:_kMDItemUserTags");
}

}  // namespace
}  // namespace kobarin::platform::macos
