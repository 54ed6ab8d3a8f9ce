/*
 * Checks how a downloader key is stored and then tried against the site, from the curl arguments
 * to the settings file left on disk. The first two tests call functions that build curl's input
 * and read its reply, with no process or network. The later ones run save_downloader_token_at in a
 * temporary home, against a small local server or a port that refuses connections. A save needs
 * the downloader installed first, and the server logs its requests to a file that the test reads
 * afterwards.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "jobs/jobs.h"
#include "jobs_fixture.h"
#include "proc/proc.h"

namespace kobarin {
namespace {

using test::JobsWorkspace;
using test::ScopedEnv;
using Args = std::vector<std::string>;

TEST(KeyCheckArguments, KeyAndProxyNeverOnTheCommandLine) {
  // "-K -" makes curl read more options from standard input, so the key and proxy travel there and
  // stay out of the argument list, which other processes can read. The "-w" format puts the status
  // code on a line of its own after the body, which is the shape read_key_check_reply takes apart.
  const Args args = {"-sS", "-m", "20", "-K", "-", "-A", "doujinshi-dl (https://github.com/doujinshi-dl/doujinshi-dl)",
                     "-w", "\n%{http_code}", "https://site.example/api/v2/user"};
  EXPECT_EQ(key_check_arguments("https://site.example/api/v2/user"), args);
  EXPECT_TRUE(site_user_api().starts_with("https://"));
  EXPECT_TRUE(site_user_api().ends_with("/api/v2/user"));

  struct Case {
    const char* key;
    const char* proxy;
    const char* config;
  };
  // Values sit in double quotes in curl's config syntax, so a quote or backslash inside them needs
  // a backslash: a"b\c becomes a\"b\\c. Blanks around the key and proxy are trimmed first, and a
  // proxy of blanks alone gives no proxy line.
  const Case cases[] = {
      {" abc ", "", "header = \"Authorization: Key abc\"\n"},
      {"abc", " \t", "header = \"Authorization: Key abc\"\n"},
      {"a\"b\\c", "  http://u:p@127.0.0.1:3128 ",
       "header = \"Authorization: Key a\\\"b\\\\c\"\nproxy = \"http://u:p@127.0.0.1:3128\"\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(key_check_config(c.key, c.proxy), c.config) << c.key;
}

TEST(KeyCheckReply, ReadByStatusCode) {
  const std::string no_name = "The key was saved, but the site's reply had no username.";
  const std::string rejected = "The site didn't accept this key. Check it, or create a new one.";
  struct Case {
    std::string out, err;
    bool ok;
    std::string text;
  };
  // The status is what follows the last line break, with blanks around it ignored, so a body of
  // several lines still reads as 403. With no line break the whole output is the status and the
  // body is empty. A 200 counts as success only with a username that is a string. For 000, curl's
  // way of saying that no HTTP answer came, the message is taken from stderr without its final
  // line break.
  const Case cases[] = {
      {"{\"username\":\"alice\",\"id\":3}\n200", "", true, "alice"},
      {"{\"username\":\"a\\nb\"}\n 200 ", "", true, "a\nb"},
      {"{\"username\":7}\n200", "", false, no_name},
      {"{\"user\":\"alice\"}\n200", "", false, no_name},
      {"[\"alice\"]\n200", "", false, no_name},
      {"<html>\n200", "", false, no_name},
      {"200", "", false, no_name},
      {"{\"error\":\"x\"}\n401", "", false, rejected},
      {"line one\nline two\n403", "", false, rejected},
      {"401", "", false, rejected},
      {"000", "curl: (7) Failed to connect to 127.0.0.1 port 9: Connection refused\n", false,
       "Couldn't reach the site: curl: (7) Failed to connect to 127.0.0.1 port 9: Connection refused"},
      {"oops\n503", "", false, "The key was saved, but the site answered with HTTP 503. Try again later."},
      {"", "", false, "The key was saved, but the site answered with HTTP . Try again later."},
  };
  for (const auto& c : cases) {
    auto r = read_key_check_reply(c.out, c.err);
    ASSERT_EQ(r.ok(), c.ok) << c.out;
    // The text column holds the username on success and the error message on failure, so one
    // comparison covers both.
    EXPECT_EQ(r.ok() ? *r : r.error(), c.text) << c.out;
  }
}

// The fake site on a free port of 127.0.0.1, stopped at the end of the test.
class FakeSite {
 public:
  // Waits until the server has printed its port as one line on standard output, so a request can't
  // come before the port is known. A failed spawn leaves url_ empty, which the test has to check
  // before it uses the address.
  explicit FakeSite(const fs::path& log) {
    SpawnOptions o;
    o.argv = {"/usr/bin/python3", (test::kJobFakes / "site.py").string(), log.string()};
    o.err = Stdio::Inherit;
    auto c = spawn(o);
    EXPECT_TRUE(c);
    if (!c) return;
    child_ = std::move(*c);
    UniqueFd out = child_.take_stdout();
    std::string line;
    char ch;
    while (::read(out.get(), &ch, 1) == 1 && ch != '\n') line += ch;
    url_ = "http://127.0.0.1:" + line + "/api/v2/user";
  }
  ~FakeSite() {
    // The pid must be above 0: kill would take 0 as the caller's whole process group and stop the
    // test run itself. The wait that follows reaps the ended server.
    if (child_.pid() > 0) ::kill(child_.pid(), SIGTERM);
    (void)child_.wait();
  }
  const std::string& url() const { return url_; }

 private:
  Child child_;
  std::string url_;
};

// A port on 127.0.0.1 that nothing listens on.
std::string closed_port_url() {
  // The port in the zeroed address is 0, which makes the kernel pick a free one at bind;
  // getsockname then reads the number back. Once the socket is closed, a connection to that port
  // is refused unless another program takes it meanwhile.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/api/v2/user";
}

TEST(SaveDownloaderToken, SavesThenAsksTheSite) {
  JobsWorkspace w;
  w.install_downloader();
  fs::path log = w.home.path() / "site.jsonl";
  FakeSite site(log);
  ASSERT_FALSE(site.url().empty());
  struct Case {
    std::string token;
    bool ok;
    std::string text;
  };
  // The order matters to the checks below: "good" must come first, as requests[0] and the
  // comparison inside the loop belong to it, and "busy" last, as its key is the one left in the
  // file.
  const Case cases[] = {
      {"  good\n", true, "alice"},
      {"bad", false, "The site didn't accept this key. Check it, or create a new one."},
      {"forbidden", false, "The site didn't accept this key. Check it, or create a new one."},
      {"numeric", false, "The key was saved, but the site's reply had no username."},
      {"notjson", false, "The key was saved, but the site's reply had no username."},
      {"busy", false, "The key was saved, but the site answered with HTTP 503. Try again later."},
  };
  // The downloader's settings, readable by anyone, with a member of its own.
  fs::path settings = w.home.path() / ".doujinshi-dl" / "config.json";
  // The language member has to survive each save, which replaces the token alone.
  test::write_text(settings, R"({"language": "english", "token": "old"})");
  fs::permissions(settings, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  for (const auto& c : cases) {
    auto r = save_downloader_token_at("~/w", c.token, "", site.url());
    ASSERT_EQ(r.ok(), c.ok) << c.token;
    EXPECT_EQ(r.ok() ? *r : r.error(), c.text) << c.token;
    // The line break at the end of "  good\n" is trimmed with the blanks, so it isn't refused as a
    // break inside the key.
    if (&c == &cases[0]) EXPECT_EQ(Json::parse(*read_file(settings)), (Json{{"language", "english"}, {"token", "good"}}));
  }
  // The key goes where the downloader reads it, for the user's eyes only, and the downloader
  // is never run with it on its command line.
  EXPECT_TRUE(w.calls().empty());
  // A key is stored even when the site turns it down or fails, so the last one tried is what
  // remains.
  EXPECT_EQ(Json::parse(*read_file(settings)), (Json{{"language", "english"}, {"token", "busy"}}));
  EXPECT_EQ(fs::status(settings).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  auto requests = test::slurp_lines(log);
  ASSERT_EQ(requests.size(), std::size(cases));
  Json first = Json::parse(requests[0]);
  EXPECT_EQ(first["path"], "/api/v2/user");
  // The log holds the Authorization values as an array, so this also shows that the header was
  // sent once.
  EXPECT_EQ(first["auth"], Json::array({"Key good"}));
  EXPECT_EQ(first["agent"], "doujinshi-dl (https://github.com/doujinshi-dl/doujinshi-dl)");

  // Through a proxy (the fake site serves as one: it is asked for the whole address).
  std::string base = site.url().substr(0, site.url().find("/api/"));
  // Names under .invalid never resolve, so getting "alice" back proves that the request went
  // through the proxy. The blanks around the proxy address must be trimmed for this to work.
  auto proxied = save_downloader_token_at("~/w", "good", " " + base + " ", "http://site.invalid/api/v2/user");
  ASSERT_TRUE(proxied) << proxied.error();
  EXPECT_EQ(*proxied, "alice");
  requests = test::slurp_lines(log);
  EXPECT_EQ(Json::parse(requests.back())["path"], "http://site.invalid/api/v2/user");
}

TEST(SaveDownloaderToken, Failures) {
  JobsWorkspace w;
  // Nothing listens at this address, so getting the message about the missing downloader shows
  // that the installation is checked before the site is asked.
  auto missing = save_downloader_token_at("~/w", "good", "", closed_port_url());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "The downloader isn't installed yet. Install the components first.");

  w.install_downloader();
  // A line break inside the key would add headers of its own: refused before anything runs.
  for (std::string key : {"good\r\nX-Other: 1", "go\nod", "go\rod"}) {
    // The closed port tells the outcomes apart: a key that got past the check would end in the
    // message about not reaching the site.
    auto r = save_downloader_token_at("~/w", key, "", closed_port_url());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The key can't hold a line break. Paste it again as one line.");
  }
  EXPECT_TRUE(w.calls().empty());

  auto unreachable = save_downloader_token_at("~/w", "good", "", closed_port_url());
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("Couldn't reach the site: curl: (7)")) << unreachable.error();

  // A file where the downloader's settings folder should be.
  fs::remove_all(w.home.path() / ".doujinshi-dl");
  // With a plain file in the folder's place, the settings can't be written and the system answers
  // "Not a directory", number 20 on Linux. The save comes before the request, so this error wins
  // over the closed port.
  test::write_text(w.home.path() / ".doujinshi-dl", "");
  auto refused = save_downloader_token_at("~/w", "good", "", closed_port_url());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The downloader couldn't save the key: Not a directory (os error 20)");

  // Inside curl's config text, the line break and quote could start an option of their own. The
  // settings folder is still blocked by the file above, so getting the proxy message shows that
  // the proxy is checked before the key is saved.
  auto proxy = save_downloader_token_at("~/w", "good", "http://a:1\nurl = \"x\"", closed_port_url());
  ASSERT_FALSE(proxy);
  EXPECT_EQ(proxy.error(), "The proxy address can't hold a line break or a control character.");
}

}  // namespace
}  // namespace kobarin
