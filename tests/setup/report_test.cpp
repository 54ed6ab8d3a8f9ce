#include <gtest/gtest.h>

#include "core/settings.h"
#include "core/workspace.h"
#include "fixture.h"
#include "setup/setup.h"

namespace kobarin {
namespace {

using test::EngineApp;
using test::Installed;
using test::ScopedEnv;
using test::TempDir;
using test::TempHome;
using test::write_text;

TEST(LastLines, Cases) {
  struct Case {
    const char* text;
    std::size_t n;
    const char* out;
  } cases[] = {
      {"a\nb\nc\n", 2, "b\nc"}, {"a\r\nb\r\n", 5, "a\nb"}, {"a\rb\n", 1, "a\rb"},
      {"", 3, ""},             {"x", 1, "x"},             {"a\n\nb", 2, "\nb"},
  };
  for (const auto& c : cases) EXPECT_EQ(last_lines(c.text, c.n), c.out) << c.text;
}

TEST(NewestLogs, GreatestRegularFilesWithThePrefix) {
  TempDir d;
  write_text(d / "batch_2024-01.log", "");
  write_text(d / "batch_2024-03.log", "");
  fs::create_directories(d / "batch_2025-folder");
  write_text(d / "other_2026.log", "");
  fs::create_symlink(d / "batch_2024-01.log", d / "batch_2024-02.link");
  EXPECT_EQ(newest_logs(d.path(), "batch_", 1), (std::vector<fs::path>{d / "batch_2024-03.log"}));
  EXPECT_EQ(newest_logs(d.path(), "batch_", 5),
            (std::vector<fs::path>{d / "batch_2024-03.log", d / "batch_2024-02.link", d / "batch_2024-01.log"}));
  EXPECT_TRUE(newest_logs(d / "missing", "", 3).empty());
}

TEST(RedactKeys, NoPieceOfAKeySurvives) {
  std::vector<std::string> keys = {"abc", "abcdef", "  sp ace\t", "q\"u\\o"};
  std::string text = "abcdefg | abc | sp ace |   sp ace\t | q\"u\\o | \"q\\\"u\\\\o\" | redacted";
  EXPECT_EQ(redact_keys(text, keys),
            "[redacted]g | [redacted] | [redacted] | [redacted] | [redacted] | \"[redacted]\" | redacted");
  EXPECT_EQ(redact_keys("nothing here", {}), "nothing here");
}

struct ReportFixture {
  TempHome home;
  Installed installed;
  EngineApp app{installed.resources};
  std::string ws = (home.path() / "w").string();
  std::string last_ws = (home.path() / "last").string();
  fs::path logs = fs::path(ws) / "system" / "logs";

  ReportFixture() {
    // The last workspace (whose settings the report shows) and the one the report is for
    // have different keys; both sets must go.
    fs::create_directories(last_ws);
    fs::create_directories(ws);
    KobarinConfig last = KobarinConfig::defaults();
    last.workspacePath = last_ws;
    last.systemPath = last_ws + "/system";
    last.openaiApiKey = "sk-LAST-openai-key-0123";
    last.downloaderToken = "q9z";
    EXPECT_TRUE(write_config_file(last));
    write_workspace_pointer(last_ws);

    KobarinConfig own = KobarinConfig::defaults();
    own.workspacePath = ws;
    own.systemPath = ws + "/system";
    own.openaiApiKey = "sk-OWN\"quoted\\key";
    own.customApiKey = "  padded-custom  ";
    EXPECT_TRUE(write_config_file(own));
  }
};

TEST(DiagnosticReport, KeysOfBothWorkspacesAreGone) {
  ReportFixture f;
  write_text(f.logs / "batch_2026-01-01.log",
             "request with sk-OWN\"quoted\\key\r\n{\"key\":\"sk-OWN\\\"quoted\\\\key\"}\n"
             "token q9z and sk-LAST-openai-key-0123\ncustom padded-custom\nlog in " +
                 f.home.path().string() + "/w\n");
  std::string report = diagnostic_report(f.app, "~/w");
  for (const char* piece : {"sk-OWN", "quoted", "q9z", "sk-LAST", "0123", "padded-custom"}) {
    EXPECT_EQ(report.find(piece), std::string::npos) << piece << "\n" << report;
  }
  EXPECT_EQ(report.find(f.home.path().string()), std::string::npos);
  EXPECT_NE(report.find("\"workspacePath\": \"~/last\""), std::string::npos) << report;
  EXPECT_NE(report.find("\n== batch_2026-01-01.log (last 150 lines) ==\nrequest with [redacted]\n"
                        "{\"key\":\"[redacted]\"}\ntoken [redacted] and [redacted]\ncustom [redacted]\nlog in ~/w\n"),
            std::string::npos)
      << report;
}

TEST(RedactUserInfo, EveryAddressLosesItsUserInfo) {
  struct Case {
    const char* text;
    const char* redacted;
  } cases[] = {
      {"https://user:key@host/v1", "https://[redacted]@host/v1"},
      {"proxy socks5://u:p%40ss@proxy:1080 failed", "proxy socks5://[redacted]@proxy:1080 failed"},
      {"\"aiEndpoint\": \"https://sk-abc@api.example/v1\",", "\"aiEndpoint\": \"https://[redacted]@api.example/v1\","},
      {"http://a:b@c@host?x=1", "http://[redacted]@host?x=1"},
      {"https://host/path@x and mailto:me@example.com", "https://host/path@x and mailto:me@example.com"},
      {"go https://x/?u=http://k:v@in", "go https://x/?u=http://[redacted]@in"},
      {"no address at all, just ://@", "no address at all, just ://@"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_user_info(c.text), c.redacted) << c.text;
  EXPECT_EQ(user_info_secrets("https://user:p%40ssword@h/ and http://ab:cd@e/"),
            (std::vector<std::string>{"user:p%40ssword", "p%40ssword", "p@ssword", "ab:cd"}));
}

TEST(DiagnosticReport, SecretsInsideAddressesAreGone) {
  ReportFixture f;
  KobarinConfig last = *read_config_file(config_path_for(f.last_ws));
  last.aiEndpoint = "https://me:sk-inside-endpoint@llm.example/v1";
  last.proxy = "http://proxyuser:hunter22@proxy.example:3128";
  ASSERT_TRUE(write_config_file(last));
  write_text(f.logs / "batch_2026-01-01.log",
             "POST https://me:sk-inside-endpoint@llm.example/v1/chat\nauth hunter22 refused\n");
  std::string report = diagnostic_report(f.app, "~/w");
  for (const char* piece : {"sk-inside-endpoint", "hunter22", "proxyuser"})
    EXPECT_EQ(report.find(piece), std::string::npos) << piece << "\n" << report;
  EXPECT_NE(report.find("https://[redacted]@llm.example/v1/chat"), std::string::npos) << report;
  EXPECT_NE(report.find("auth [redacted] refused"), std::string::npos) << report;
}

TEST(DiagnosticReport, SectionsInOrder) {
  ReportFixture f;
  std::string report = diagnostic_report(f.app, f.ws);
  std::string header_start = "App " + f.app.version() + " \u00b7 ";
  EXPECT_TRUE(report.starts_with(header_start)) << report;
  EXPECT_NE(report.find(" GB memory\nComponents: python false \u00b7 translator false \u00b7 downloader false \u00b7 "
                        "library none \u00b7 outdated false\n\n== Settings ==\n{\n"),
            std::string::npos)
      << report;
  EXPECT_TRUE(report.ends_with("}\n"));  // no logs folder: header and settings only

  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += "line " + std::to_string(i) + "\n";
  write_text(f.logs / "batch_a.log", "older\n");
  write_text(f.logs / "batch_b.log", ten);
  fs::create_directories(f.logs / "batch_c");
  for (int i = 1; i <= 5; ++i) write_text(f.logs / "failures" / ("f" + std::to_string(i) + ".log"), "fail " + std::to_string(i));
  write_text(f.logs / "failures" / "bad.log", "\xff\xfe");
  report = diagnostic_report(f.app, f.ws);
  auto tail = report.substr(report.find("\n\n== batch_"));
  ten.pop_back();
  EXPECT_EQ(tail, "\n\n== batch_b.log (last 150 lines) ==\n" + ten +
                      "\n\n== failures/f5.log (last 60 lines) ==\nfail 5\n"
                      "\n== failures/f4.log (last 60 lines) ==\nfail 4\n"
                      "\n== failures/f3.log (last 60 lines) ==\nfail 3\n");
}

TEST(DiagnosticReport, HomeStaysWhenUnsetAndUnreadableLogsAreEmpty) {
  ReportFixture f;
  std::string home = f.home.path().string();
  write_text(f.logs / "batch_1.log", "in " + home + "/w\n");
  write_text(f.logs / "failures" / "x.log", "\xff bad\n");
  {
    ScopedEnv unset("HOME", std::nullopt);
    std::string report = diagnostic_report(f.app, f.ws);
    EXPECT_NE(report.find("in " + home + "/w\n"), std::string::npos) << report;
    EXPECT_TRUE(report.ends_with("\n== failures/x.log (last 60 lines) ==\n\n")) << report;
  }
}

TEST(DiagnosticReport, ThroughTheCommand) {
  ReportFixture f;
  auto r = test::invoke(f.installed.invoke, "diagnostic_report", {{"workspace", "~/w"}});
  ASSERT_TRUE(r.answer["ok"].is_string()) << r.answer;
  std::string report = r.answer["ok"];
  EXPECT_TRUE(report.starts_with("App ")) << report;
  EXPECT_EQ(report.find("sk-"), std::string::npos);
}

}  // namespace
}  // namespace kobarin
