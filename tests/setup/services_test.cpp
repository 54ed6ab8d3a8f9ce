#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

#include "core/workspace.h"
#include "fixture.h"
#include "platform/linux/desktop.h"
#include "platform/macos/services.h"
#include "platform/platform.h"
#include "setup/setup.h"

namespace kobarin {
namespace {

using test::ScopedEnv;
using test::slurp;
using test::TempDir;
using test::TempHome;
using test::write_text;

// The desktop tools replaced by recorders on PATH; each records its last command line.
struct FakeDesktop {
  TempDir record;
  ScopedEnv path{"PATH", std::string(KOBARIN_TEST_FAKES) + "/desktop:" + std::getenv("PATH")};
  ScopedEnv where{"KOBARIN_FAKE_RECORD", record.path().string()};

  // The recorded lines of `tool` once it has run (the tools are started and left to run).
  std::string wait_for(const std::string& tool) {
    for (int i = 0; i < 2000 && !path_exists(record / tool); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return slurp(record / tool);
  }
};

// The recorded Notify call with the title and body literals given. A build tree has no
// installed icon, so the icon is the theme's name.
std::string notify_call(const std::string& title, const std::string& body) {
  return "gdbus\n[call]\n[--session]\n[--dest]\n[org.freedesktop.Notifications]\n[--object-path]\n"
         "[/org/freedesktop/Notifications]\n[--method]\n[org.freedesktop.Notifications.Notify]\n['Kobarin']\n"
         "[uint32 0]\n['kobarin']\n[" + title + "]\n[" + body + "]\n[@as []]\n[{'desktop-entry': <'kobarin'>}]\n"
         "[int32 -1]\n";
}

TEST(DesktopServices, ToolsGetPlainArgumentLists) {
  FakeDesktop fake;
  notify("He said \"hi\" \\ 'there' $(x)", "-body starting with a dash");
  EXPECT_EQ(fake.wait_for("gdbus"), notify_call("'He said \"hi\" \\\\ \\'there\\' $(x)'", "'-body starting with a dash'"));

  keep_awake_while(4242);
  EXPECT_EQ(fake.wait_for("systemd-inhibit"),
            "systemd-inhibit\n[--what=idle:sleep]\n[--who=Kobarin]\n[--why=A job is running]\n[--mode=block]\n"
            "[tail]\n[--pid=4242]\n[-f]\n[/dev/null]\n");

  open_in_finder("/a b/c.cbz");
  EXPECT_EQ(fake.wait_for("xdg-open"), "xdg-open\n[/a b/c.cbz]\n");
}

TEST(DesktopServices, RevealFallsBackToOpeningTheFolder) {
  FakeDesktop fake;
  platform::reveal_paths({"/lib/x y.cbz", "/lib/it's.cbz"});
  EXPECT_EQ(fake.wait_for("gdbus"),
            "gdbus\n[call]\n[--session]\n[--dest]\n[org.freedesktop.FileManager1]\n[--object-path]\n"
            "[/org/freedesktop/FileManager1]\n[--method]\n[org.freedesktop.FileManager1.ShowItems]\n"
            "[['file:///lib/x%20y.cbz', 'file:///lib/it%27s.cbz']]\n['']\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(path_exists(fake.record / "xdg-open"));

  ScopedEnv failing("KOBARIN_FAKE_STATUS_gdbus", "1");
  platform::reveal_paths({"/lib/x.cbz"});
  EXPECT_EQ(fake.wait_for("xdg-open"), "xdg-open\n[/lib]\n");
}

TEST(DesktopServices, MissingToolsAreIgnored) {
  ScopedEnv path("PATH", "/nonexistent");
  notify("t", "b");
  keep_awake_while(1);
  open_in_finder("/tmp");
  platform::reveal_paths({"/tmp/x"});
  SUCCEED();
}

TEST(FolderCommands, OpenTheirFoldersAndCreateLogs) {
  TempHome home;
  FakeDesktop fake;
  test::Installed app;
  struct Case {
    const char* command;
    fs::path folder;
  } cases[] = {
      {"open_logs_dir", home.path() / "w" / "system" / "logs"},
      {"open_system_dir", home.path() / "w" / "system"},
      {"open_library_dir", home.path() / "w" / "library"},
      {"open_translated_dir", home.path() / "w" / "translated"},
  };
  for (const auto& c : cases) {
    fs::remove(fake.record / "xdg-open");
    auto r = test::invoke(app.invoke, c.command, {{"workspace", "~/w"}});
    EXPECT_EQ(r.answer, Json({{"ok", nullptr}})) << c.command;
    EXPECT_EQ(fake.wait_for("xdg-open"), "xdg-open\n[" + c.folder.string() + "]\n") << c.command;
  }
  EXPECT_TRUE(fs::is_directory(home.path() / "w" / "system" / "logs"));
  EXPECT_FALSE(fs::exists(home.path() / "w" / "library"));

  auto n = test::invoke(app.invoke, "notify", {{"title", "T"}, {"body", "B"}});
  EXPECT_EQ(n.answer, Json({{"ok", nullptr}}));
  EXPECT_EQ(fake.wait_for("gdbus"), notify_call("'T'", "'B'"));
  auto missing = test::invoke(app.invoke, "notify", {{"title", "T"}});
  EXPECT_TRUE(missing.answer.contains("error"));

  auto mem = test::invoke(app.invoke, "system_memory_gb", Json::object());
  ASSERT_TRUE(mem.answer["ok"].is_number_unsigned()) << mem.answer;
  EXPECT_EQ(mem.answer["ok"].get<uint64_t>(), system_memory_gb());
}

TEST(Freedesktop, KernelAndSystemFiles) {
  using namespace platform::freedesktop;
  EXPECT_EQ(parse_meminfo("MemTotal:       16318412 kB\nMemFree: 1 kB\n"), 16318412ull * 1024);
  EXPECT_EQ(parse_meminfo("MemFree: 1 kB\nMemTotal: 1024 kB"), 1024ull * 1024);
  EXPECT_EQ(parse_meminfo("MemTotal: lots\n"), std::nullopt);
  EXPECT_EQ(parse_meminfo(""), std::nullopt);

  EXPECT_EQ(parse_os_release("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
            "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(parse_os_release("NAME=Fedora\nVERSION_ID=40\n"), "Fedora 40");
  EXPECT_EQ(parse_os_release("NAME='Arch Linux'\n"), "Arch Linux");
  EXPECT_EQ(parse_os_release("PRETTY_NAME=\"A \\\"quoted\\\" one\"\n"), "A \"quoted\" one");
  EXPECT_EQ(parse_os_release("ID=x\n"), std::nullopt);
  EXPECT_FALSE(platform::os_version().empty());
  EXPECT_GT(platform::installed_memory_bytes(), 0u);

  EXPECT_EQ(file_uri("/a/b c/ü%'\"[].cbz"), "file:///a/b%20c/%C3%BC%25%27%22%5B%5D.cbz");
}

TEST(MacosServices, ArgumentListsAndOutputs) {
  using namespace platform::macos;
  ServiceTools tools;
  EXPECT_EQ(notify_args(tools, "T \"q\"", "B\\"),
            (std::vector<std::string>{"osascript", "-e", "on run argv", "-e",
                                      "display notification (item 2 of argv) with title (item 1 of argv)", "-e",
                                      "end run", "T \"q\"", "B\\"}));
  EXPECT_EQ(keep_awake_args(tools, 77), (std::vector<std::string>{"caffeinate", "-i", "-w", "77"}));
  tools.sysctl = "/fake/sysctl";
  EXPECT_EQ(memory_args(tools), (std::vector<std::string>{"/fake/sysctl", "-n", "hw.memsize"}));
  EXPECT_EQ(product_version_args(tools), (std::vector<std::string>{"sw_vers", "-productVersion"}));

  struct Case {
    const char* out;
    std::optional<uint64_t> bytes;
  } cases[] = {
      {"17179869184\n", 17179869184ull}, {" +25769803776 ", 25769803776ull}, {"1073741823", 1073741823ull},
      {"", std::nullopt},                {"abc", std::nullopt},               {"12 34", std::nullopt},
      {"-5", std::nullopt},              {"++5", std::nullopt},               {"\xff", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_memsize(c.out), c.bytes) << c.out;
  EXPECT_EQ(*parse_memsize("17179869184") >> 30, 16u);
  EXPECT_EQ(*parse_memsize("25769803776") >> 30, 24u);
  EXPECT_EQ(*parse_memsize("1073741823") >> 30, 0u);

  EXPECT_EQ(parse_product_version(" 14.5\n"), "14.5");
  EXPECT_EQ(parse_product_version("\xff"), "");
}

}  // namespace
}  // namespace kobarin
