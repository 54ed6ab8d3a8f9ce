#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <set>

#include "core/app.h"
#include "core/ai.h"
#include "core/paths.h"
#include "core/workspace.h"
#include "support/temp.h"

namespace kobarin {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::TempHome;
using test::write_text;

TEST(ExpandHome, Cases) {
  ScopedEnv home("HOME", "/home/u");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"~", "/home/u"},         {"~/a/~/b", "/home/u/a/~/b"}, {"~bob/x", "~bob/x"},
      {"", ""},                 {"/a/~", "/a/~"},              {"~/", "/home/u/"},
  };
  for (const auto& k : cases) EXPECT_EQ(expand_home(k.in), k.out) << k.in;
}

TEST(ExpandHome, HomeFallbacks) {
  {
    ScopedEnv home("HOME", "");
    EXPECT_EQ(expand_home("~/kobarin"), "/kobarin");
  }
  ScopedEnv home("HOME", std::nullopt);
  {
    ScopedEnv profile("USERPROFILE", "/profile");
    EXPECT_EQ(expand_home("~/k"), "/profile/k");
  }
  ScopedEnv profile("USERPROFILE", std::nullopt);
  EXPECT_EQ(expand_home("~/k"), "./k");
}

TEST(SystemDir, CachedUntilSaved) {
  TempHome home;
  const std::string ws = (home.path() / "w1").string();
  EXPECT_EQ(system_dir(ws), fs::path(ws) / "system");

  KobarinConfig c = KobarinConfig::defaults();
  c.workspacePath = ws;
  c.systemPath = "~/shared-system";
  // Another program changing the file leaves the cached answer alone...
  write_text(fs::path(ws) / ".kobarin-config.json", R"({"systemPath": "/elsewhere"})");
  EXPECT_EQ(system_dir(ws), fs::path(ws) / "system");
  // ...until the workspace is saved, whichever way its path was spelled.
  ASSERT_TRUE(save_config(c));
  EXPECT_EQ(system_dir(ws + "/"), home.path() / "shared-system");
  EXPECT_EQ(system_dir(ws), home.path() / "shared-system");
}

// Spellings that cannot name another folder share an entry; one whose ".." follows a link
// names the folder the link leads to, not the one its text suggests.
TEST(SystemDir, OnlySpellingsOfOneFolderShareAnEntry) {
  TempHome home;
  const fs::path a = home.path() / "a", b = home.path() / "b";
  write_text(a / "ws" / ".kobarin-config.json", R"({"systemPath": "/sys-a"})");
  write_text(b / "ws" / ".kobarin-config.json", R"({"systemPath": "/sys-b"})");
  fs::create_directories(b / "sub");
  fs::create_symlink(b / "sub", a / "lnk");
  const std::string ws = (a / "ws").string();
  EXPECT_EQ(system_dir(ws), "/sys-a");
  EXPECT_EQ(system_dir((a / "lnk" / ".." / "ws").string()), "/sys-b");
  // The cached answers stay while the files change, for every spelling of the same folder.
  write_text(a / "ws" / ".kobarin-config.json", R"({"systemPath": "/changed"})");
  write_text(b / "ws" / ".kobarin-config.json", R"({"systemPath": "/changed"})");
  for (const std::string& same : {ws, ws + "/", ws + "//", ws + "/.", a.string() + "/./ws", a.string() + "//ws"})
    EXPECT_EQ(system_dir(same), "/sys-a") << same;
  EXPECT_EQ(system_dir((a / "lnk" / ".." / "ws").string() + "/"), "/sys-b");
}

TEST(RepoRoot, SearchesEightFolders) {
  TempDir d;
  fs::path deep = d.path();
  for (int i = 0; i < 8; ++i) deep /= "d" + std::to_string(i);
  fs::create_directories(deep);
  // The executable's folder is deep; a checkout seven folders above it is found, eight is not.
  fs::path seven_up = deep;
  for (int i = 0; i < 7; ++i) seven_up = seven_up.parent_path();
  fs::create_directories(seven_up / "packages" / "engine");
  EXPECT_EQ(find_repo_root_from(deep / "kobarin"), seven_up);
  fs::remove_all(seven_up / "packages");
  fs::create_directories(seven_up.parent_path() / "packages" / "engine");
  EXPECT_EQ(find_repo_root_from(deep / "kobarin"), std::nullopt);
}

TEST(InitWorkspace, NewFolder) {
  TempHome home;
  const fs::path ws = home.path() / "new" / "ws";
  auto c = init_workspace(ws.string(), std::nullopt);
  ASSERT_TRUE(c) << c.error();
  for (const char* sub : {"downloads", "library", "translated", "system"}) EXPECT_TRUE(fs::is_directory(ws / sub)) << sub;
  EXPECT_EQ(c->systemPath, (ws / "system").string());
  struct stat st;
  ASSERT_EQ(::stat((ws / ".kobarin-config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*read_file(workspace_pointer_path()), ws.string());
  EXPECT_EQ(bootstrap(), c.value());
}

TEST(InitWorkspace, ExistingSettingsWin) {
  TempHome home;
  const fs::path ws = home.path() / "ws";
  write_text(ws / ".kobarin-config.json", R"({"workspacePath": "/old", "systemPath": "~/sys", "attempts": 4})");
  auto c = init_workspace("~/ws", std::string("/ignored"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->workspacePath, ws.string());
  EXPECT_EQ(c->systemPath, (home.path() / "sys").string());
  EXPECT_EQ(c->attempts, 4u);
  EXPECT_TRUE(fs::is_directory(home.path() / "sys"));
  EXPECT_FALSE(fs::exists("/ignored"));
}

TEST(InitWorkspace, UnreadableSettingsAreKeptAside) {
  TempHome home;
  const fs::path ws = home.path() / "ws";
  write_text(ws / ".kobarin-config.json", R"({"proxy": 1})");
  auto c = init_workspace(ws.string(), (home.path() / "sys").string());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->systemPath, (home.path() / "sys").string());
  EXPECT_TRUE(bootstrap());
  int kept = 0;
  for (auto& e : fs::directory_iterator(ws))
    if (e.path().filename().string().starts_with(".kobarin-config.json.unreadable-")) {
      ++kept;
      EXPECT_EQ(*read_file(e.path()), R"({"proxy": 1})");
    }
  EXPECT_EQ(kept, 1);
}

// Set-aside names never replace one another: an earlier copy kept in the same second (or any
// file that happens to carry such a name) survives.
TEST(InitWorkspace, EverySetAsideCopyIsKept) {
  TempHome home;
  const fs::path ws = home.path() / "ws";
  const std::string prefix = ".kobarin-config.json.unreadable-";
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::map<std::string, std::string> want;
  for (auto t = now - 1; t <= now + 3; ++t) {
    want[prefix + std::to_string(t)] = "earlier " + std::to_string(t);
    write_text(ws / (prefix + std::to_string(t)), want[prefix + std::to_string(t)]);
  }
  for (const char* broken : {R"({"proxy": 1})", "{\"proxy\": 2", "not JSON at all"}) {
    write_text(ws / ".kobarin-config.json", broken);
    ASSERT_TRUE(init_workspace(ws.string(), std::nullopt));
  }
  std::map<std::string, std::string> got;
  std::multiset<std::string> broken_kept;
  for (auto& e : fs::directory_iterator(ws)) {
    std::string name = e.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    if (want.count(name)) {
      got[name] = *read_file(e.path());
    } else {
      broken_kept.insert(*read_file(e.path()));
    }
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(broken_kept, (std::multiset<std::string>{R"({"proxy": 1})", "{\"proxy\": 2", "not JSON at all"}));
  EXPECT_TRUE(bootstrap());
}

TEST(InitWorkspace, FolderThatCannotBeCreated) {
  TempHome home;
  write_text(home.path() / "file", "x");
  auto c = init_workspace((home.path() / "file" / "ws").string(), std::nullopt);
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().find("os error"), std::string::npos) << c.error();
}

struct FakeApp : App {
  std::optional<fs::path> resources;
  void emit(std::string_view, const Json&) override {}
  std::optional<fs::path> resource_dir() const override { return resources; }
};

TEST(ToolPaths, SystemCopyBeforeEngineFolder) {
  TempHome home;
  const std::string ws = (home.path() / "tp").string();
  FakeApp app;
  app.resources = home.path() / "res";
  const fs::path engine = home.path() / "res" / "engine";
  write_text(engine / "batch_translate.py", "");
  write_text(engine / "config" / "x", "");
  write_text(fs::path(ws) / "system" / "batch_translate.py", "");
  EXPECT_EQ(engine_dir(app), engine);
  EXPECT_EQ(engine_file(ws, app, "batch_translate.py"), fs::path(ws) / "system" / "batch_translate.py");
  EXPECT_EQ(engine_file(ws, app, "config"), engine / "config");
  EXPECT_EQ(engine_file(ws, app, "nowhere"), fs::path(ws) / "system" / "nowhere");

  fs::create_directories(fs::path(ws) / "env");
  EXPECT_EQ(venv_python(fs::path(ws) / "env"), "python3");
  write_text(fs::path(ws) / "env" / "bin" / "python", "");
  EXPECT_EQ(venv_python(fs::path(ws) / "env"), fs::path(ws) / "env" / "bin" / "python");
  EXPECT_EQ(translator_python(ws), "python3");
  write_text(fs::path(ws) / "system" / "venv-translator" / "bin" / "python", "");
  EXPECT_EQ(translator_python(ws), fs::path(ws) / "system" / "venv-translator" / "bin" / "python");

  app.resources = std::nullopt;
  EXPECT_EQ(engine_dir(app), std::nullopt);
}

TEST(AiEndpoint, FromConfig) {
  struct Case {
    const char* endpoint;
    std::string base;
    const char* key;
  } cases[] = {
      {"", kDefaultAiBase, "open"},
      {"   ", kDefaultAiBase, "open"},
      {" https://openrouter.ai/api/v1// ", kDefaultAiBase, "open"},
      {"https://OpenRouter.ai/api/v1", "https://OpenRouter.ai/api/v1", "custom"},
      {"http://localhost:1234/v1/", "http://localhost:1234/v1", "custom"},
  };
  for (const auto& k : cases) {
    KobarinConfig c = KobarinConfig::defaults();
    c.aiEndpoint = k.endpoint;
    c.openaiApiKey = " open\n";
    c.customApiKey = "custom\r\n";
    Ai ai = Ai::from_config(c);
    EXPECT_EQ(ai.base, k.base) << k.endpoint;
    EXPECT_EQ(ai.key, k.key) << k.endpoint;
  }
}

}  // namespace
}  // namespace kobarin
