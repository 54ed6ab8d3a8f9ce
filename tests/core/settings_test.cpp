#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/settings.h"
#include "core/workspace.h"
#include "support/temp.h"

namespace kobarin {
namespace {

using test::TempHome;
using test::write_text;

TEST(SettingsReader, EmptyObjectReadsAsDefaults) {
  TempHome home;
  auto c = config_from_text("{}");
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, KobarinConfig::defaults());
  EXPECT_EQ(c->workspacePath, home.path().string() + "/kobarin");
  EXPECT_EQ(c->downloadThreads, 3u);
  EXPECT_EQ(c->fontSizeOffset, -3);
  EXPECT_EQ(c->renameModels.size(), 3u);
}

TEST(SettingsReader, WrongTypesMakeTheRecordUnreadable) {
  const char* cases[] = {
      R"({"downloadThreads": "3"})",
      R"({"downloadThreads": -1})",
      R"({"downloadThreads": 3.5})",
      R"({"downloadThreads": 3.0})",
      R"({"downloadThreads": 1e1})",
      R"({"downloadThreads": null})",
      R"({"downloadThreads": 4294967296})",
      R"({"fontSizeOffset": 2147483648})",
      R"({"fontSizeOffset": -2147483649})",
      R"({"proxy": null})",
      R"({"proxy": 5})",
      R"({"autoCbz": "true"})",
      R"({"autoCbz": 1})",
      R"({"renameModels": "a"})",
      R"({"renameModels": ["a", 1]})",
      R"({"tagNames": {"1": 2}})",
      R"({"tagNames": []})",
      R"({"customPresets": [{"id": "custom-1", "lang": "JP", "label": "x"}]})",
      R"({"customPresets": [{"id": "custom-1", "lang": "JP", "label": "x", "model": "m", "fallback": null}]})",
      R"({"customPresets": {}})",
      R"({"proxy": "a", "proxy": "b"})",
      R"({"customPresets": [{"id": "c", "id": "d", "lang": "JP", "label": "x", "model": "m"}]})",
      R"([])",
      R"("text")",
      R"({} {})",
      R"({"proxy": "a",})",
  };
  for (const char* text : cases) EXPECT_FALSE(config_from_text(text)) << text;
}

// The reader sees the whole text: a NUL byte does not end it early.
TEST(SettingsReader, NothingButWhiteSpaceAfterTheValue) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    bool readable;
  } cases[] = {
      {"{}"s, true},
      {" \t\r\n{} \t\r\n"s, true},
      {"{}\0"s, false},
      {"{}\0garbage"s, false},
      {"{\"proxy\": \"a\"}\0{\"proxy\": 5}"s, false},
      {"{\"proxy\": \"a\0b\"}"s, false},
      {"{} x"s, false},
      {"{}\f"s, false},
  };
  for (const auto& c : cases) EXPECT_EQ(config_from_text(c.text).ok(), c.readable) << testing::PrintToString(c.text);

  TempHome home;
  const fs::path ws = home.path() / "kobarin";
  write_text(ws / ".kobarin-config.json", "{\"downloadDelay\": 9}\0trailing"s);
  EXPECT_FALSE(bootstrap());
  EXPECT_EQ(system_dir(ws.string()), ws / "system");
}

TEST(SettingsReader, AcceptedValues) {
  TempHome home;
  auto c = config_from_text(R"({
    "unknownKey": [1, {"x": null}],
    "fontSizeOffset": -2147483648,
    "downloadThreads": 4294967295,
    "tagNames": {"2": "old", "2": "Work"},
    "customPresets": [{"id": "custom-1", "lang": "CN", "label": "Mine", "model": "m", "extra": 1}],
    "translatorPreset": "custom-1"
  })");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->fontSizeOffset, INT32_MIN);
  EXPECT_EQ(c->downloadThreads, UINT32_MAX);
  EXPECT_EQ(c->tagNames.at("2"), "Work");
  ASSERT_EQ(c->customPresets.size(), 1u);
  EXPECT_EQ(c->customPresets[0].fallback, "");
  EXPECT_EQ(c->customPresets[0].lang, "CN");
}

TEST(SettingsReader, ArgumentErrorNamesTheKey) {
  auto c = config_from_json(Json::parse(R"({"downloadThreads": "4"})"));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), R"(downloadThreads: invalid type: string "4", expected u32)");
}

TEST(Normalize, Presets) {
  struct Case {
    const char* preset;
    bool custom;
    const char* jp;
    const char* cn;
  } cases[] = {
      {"CN-QWEN", false, "CN-QWEN", "CN-QWEN"},
      {"cn-qwen", false, "JP-DEEPSEEK", "CN-DEEPSEEK"},
      {"custom-7", true, "custom-7", "custom-7"},
      {"custom-7", false, "JP-DEEPSEEK", "CN-DEEPSEEK"},
      {"", false, "JP-DEEPSEEK", "CN-DEEPSEEK"},
  };
  for (const auto& k : cases) {
    KobarinConfig c = KobarinConfig::defaults();
    c.translatorPreset = c.cnPreset = k.preset;
    if (k.custom) c.customPresets.push_back({"custom-7", "JP", "Mine", "m", ""});
    c = normalize(c);
    EXPECT_EQ(c.translatorPreset, k.jp) << k.preset;
    EXPECT_EQ(c.cnPreset, k.cn) << k.preset;
  }
}

TEST(Normalize, SystemPath) {
  TempHome home;
  const std::string h = home.path().string();
  struct Case {
    const char* workspace;
    const char* system;
    std::string want_ws, want_sys;
  } cases[] = {
      {"~/kobarin", "", h + "/kobarin", h + "/kobarin/system"},
      {"/w/", "", "/w/", "/w/system"},
      {"", "", "", "system"},
      {"/w", "~/shared", "/w", h + "/shared"},
      {"/w", "~x", "/w", "~x"},
  };
  for (const auto& k : cases) {
    KobarinConfig c = KobarinConfig::defaults();
    c.workspacePath = k.workspace;
    c.systemPath = k.system;
    c = normalize(c);
    EXPECT_EQ(c.workspacePath, k.want_ws);
    EXPECT_EQ(c.systemPath, k.want_sys);
  }
}

TEST(SettingsFile, SaveWritesOwnerOnlyAndIsStable) {
  TempHome home;
  KobarinConfig c = KobarinConfig::defaults();
  c.workspacePath = (home.path() / "ws").string();
  c.openaiApiKey = "sk-secret";
  c.tagNames = {{"6", "Red"}, {"1", "Grey"}};
  c.customPresets.push_back({"custom-1", "JP", "Mine \"quoted\"", "m/ü", ""});
  ASSERT_TRUE(save_config(c));
  const fs::path file = home.path() / "ws" / ".kobarin-config.json";
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto first = read_file(file);
  ASSERT_TRUE(first);
  EXPECT_NE(first->back(), '\n');
  EXPECT_NE(first->find("\n  \"systemPath\": \"" + (home.path() / "ws" / "system").string() + "\",\n"),
            std::string::npos);
  EXPECT_NE(first->find("\"customPresets\": [\n    {\n      \"id\": \"custom-1\""), std::string::npos);
  EXPECT_NE(first->find("m/ü"), std::string::npos);

  auto reread = config_from_text(*first);
  ASSERT_TRUE(reread);
  ASSERT_TRUE(save_config(*reread));
  EXPECT_EQ(*read_file(file), *first);
  // Nothing but the settings file and nothing temporary is left in the workspace.
  int entries = 0;
  for (auto& e : fs::directory_iterator(home.path() / "ws")) entries += e.path().filename() != ".kobarin-config.json" ? 100 : 1;
  EXPECT_EQ(entries, 1);
}

// A save killed before its rename left the whole record, its keys too, under a temporary
// name: the next save clears it.
TEST(SettingsFile, ASaveClearsWhatAKilledSaveLeft) {
  TempHome home;
  KobarinConfig c = KobarinConfig::defaults();
  c.workspacePath = (home.path() / "ws").string();
  ASSERT_TRUE(save_config(c));
  const fs::path left = home.path() / "ws" / ".kobarin-config.json.tmp-99999999-1";
  test::write_text(left, "{\"openaiApiKey\": \"sk-secret\"}");
  ASSERT_TRUE(save_config(c));
  EXPECT_FALSE(fs::exists(left));
}

// A settings file that is a link (into a synced folder, say) stays a link: the new settings
// replace its target, and nothing temporary is left on either side.
TEST(SettingsFile, SaveWritesThroughALink) {
  TempHome home;
  const fs::path synced = home.path() / "synced", ws = home.path() / "ws";
  const fs::path link = ws / ".kobarin-config.json";
  struct Case {
    const char* label;
    fs::path target;        // what the link names
    fs::path written;       // where the settings land
  } cases[] = {
      {"absolute", synced / "kobarin.json", synced / "kobarin.json"},
      {"relative", "../synced/rel.json", synced / "rel.json"},
      {"not yet there", synced / "new.json", synced / "new.json"},
      {"link to a link", synced / "hop.json", synced / "kobarin.json"},
  };
  fs::create_directories(ws);
  write_text(synced / "kobarin.json", "{}");
  write_text(synced / "rel.json", "{}");
  fs::create_symlink("kobarin.json", synced / "hop.json");
  for (const auto& c : cases) {
    fs::remove(link);
    fs::create_symlink(c.target, link);
    KobarinConfig k = KobarinConfig::defaults();
    k.workspacePath = ws.string();
    k.downloadDelay = 7;
    ASSERT_TRUE(save_config(k)) << c.label;
    EXPECT_TRUE(fs::is_symlink(link)) << c.label;
    EXPECT_EQ(fs::read_symlink(link), c.target) << c.label;
    auto saved = read_config_file(c.written);
    ASSERT_TRUE(saved) << c.label;
    EXPECT_EQ(saved->downloadDelay, 7u) << c.label;
    EXPECT_EQ(fs::status(c.written).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << c.label;
    fs::remove(c.written);
    write_text(c.written, "{}");
  }
  for (const auto& dir : {synced, ws})
    for (auto& e : fs::directory_iterator(dir))
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

  // A link that leads round in a circle: an error, and the links stay as they were.
  fs::remove(link);
  fs::create_symlink("loop", link);
  fs::create_symlink(".kobarin-config.json", ws / "loop");
  KobarinConfig k = KobarinConfig::defaults();
  k.workspacePath = ws.string();
  auto s = save_config(k);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("os error"), std::string::npos) << s.error();
  EXPECT_EQ(fs::read_symlink(link), "loop");
}

TEST(SettingsFile, UnknownKeysAreDroppedOnSave) {
  TempHome home;
  auto c = config_from_text(R"({"workspacePath": ")" + (home.path() / "w").string() + R"(", "legacy": true})");
  ASSERT_TRUE(c);
  ASSERT_TRUE(save_config(*c));
  EXPECT_EQ(read_file(home.path() / "w" / ".kobarin-config.json")->find("legacy"), std::string::npos);
}

TEST(SettingsFile, FailedSaveChangesNothingElse) {
  TempHome home;
  const fs::path first = home.path() / "first", second = home.path() / "second";
  KobarinConfig c = KobarinConfig::defaults();
  c.workspacePath = first.string();
  ASSERT_TRUE(save_config(c));
  // The settings path of the second workspace is taken by a folder: the write must fail,
  // and the pointer must still name the first workspace.
  fs::create_directories(second / ".kobarin-config.json" / "x");
  c.workspacePath = second.string();
  auto s = save_config(c);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("os error"), std::string::npos) << s.error();
  EXPECT_EQ(*read_file(workspace_pointer_path()), first.string());
  EXPECT_TRUE(fs::exists(second / ".kobarin-config.json" / "x"));
  for (auto& e : fs::directory_iterator(second)) EXPECT_EQ(e.path().filename(), ".kobarin-config.json");
}

TEST(Bootstrap, FindsTheLastWorkspace) {
  TempHome home;
  EXPECT_FALSE(bootstrap());
  EXPECT_EQ(load_config().systemPath, "");

  const fs::path ws = home.path() / "elsewhere";
  write_text(ws / ".kobarin-config.json", R"({"downloadDelay": 9})");
  EXPECT_FALSE(bootstrap()) << "no pointer, no default workspace";
  write_text(workspace_pointer_path(), ws.string() + "\n  \t");
  auto c = bootstrap();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->downloadDelay, 9u);
  EXPECT_EQ(c->workspacePath, ws.string());
  EXPECT_EQ(c->systemPath, (ws / "system").string());

  write_text(ws / ".kobarin-config.json", R"({"downloadThreads": -1})");
  EXPECT_FALSE(bootstrap());
  EXPECT_EQ(load_config(), KobarinConfig::defaults());
}

TEST(Bootstrap, MovedWorkspaceOpensWhereItIsNow) {
  TempHome home;
  const fs::path ws = home.path() / "moved";
  write_text(ws / ".kobarin-config.json", R"({"workspacePath": "/old/place", "systemPath": "/shared/system"})");
  write_workspace_pointer(ws.string());
  auto c = bootstrap();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->workspacePath, ws.string());
  EXPECT_EQ(c->systemPath, "/shared/system");
}

TEST(Bootstrap, FallsBackToTheDefaultWorkspace) {
  TempHome home;
  write_text(home.path() / "kobarin" / ".kobarin-config.json", "{}");
  write_text(workspace_pointer_path(), (home.path() / "gone").string());
  auto c = bootstrap();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->workspacePath, (home.path() / "kobarin").string());
}

}  // namespace
}  // namespace kobarin
