/*
 * Follows a request to the AI service from its prompt text to its result. The address is checked,
 * curl gets the headers on standard input and the body in a temporary file, its output is split
 * into body and status, and a failure becomes a sentence for the user. Some tests put a fake
 * program in curl's place to see its arguments or let it crash; the AiClientService tests talk to
 * a local ChatService. Where leftovers matter, TMPDIR points into the test's own folder, so that
 * body files can be looked for there.
 */
#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

#include "rename/ai_client.h"
#include "rename/chat_service.h"
#include "rename/rename.h"
#include "support/temp.h"

namespace kobarin {
namespace {

using test::ChatService;
using test::ScopedEnv;
using test::TempDir;

std::string slurp(const fs::path& path) { return read_file(path).value_or(""); }

std::string fake(const char* name) { return (fs::path(KOBARIN_TEST_FAKES) / "rename" / name).string(); }

bool no_body_files(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("kobarin-rename-")) return false;
  return true;
}

TEST(AiClient, PromptTextsAreTheFixedOnes) {
  // The sizes count bytes and pin the texts, so an edit of either has to change its number here
  // too. 14 line feeds with none at the end mean 15 lines of rules.
  EXPECT_EQ(kReplyContract.size(), 322u);
  EXPECT_EQ(kJudgeText.size(), 348u);
  EXPECT_EQ(std::count(kDefaultRenameRules.begin(), kDefaultRenameRules.end(), '\n'), 14);
  for (auto text : {kDefaultRenameRules, kReplyContract, kJudgeText}) EXPECT_NE(text.back(), '\n');
  EXPECT_TRUE(kDefaultRenameRules.find("[中国翻訳] = CN") != std::string_view::npos);
  EXPECT_TRUE(kDefaultRenameRules.ends_with(R"("Aoi Mado" with no other information → "Unknown - Aoi Mado [JP]")"));

  KobarinConfig config = KobarinConfig::defaults();
  EXPECT_EQ(rename_system_text(config, kJudgeText), std::string(kDefaultRenameRules) + "\n\n" + std::string(kJudgeText));
  // Rules of nothing but white space count as unset and give way to the default. Others are
  // trimmed at both ends, then joined to the second text by one blank line.
  config.renameRules = " \n\t";
  EXPECT_EQ(rename_system_text(config, "C"), std::string(kDefaultRenameRules) + "\n\nC");
  config.renameRules = "\n  My rules.\n";
  EXPECT_EQ(rename_system_text(config, "C"), "My rules.\n\nC");
  auto [rules, contract] = rename_prompt_parts();
  EXPECT_EQ(rules, kDefaultRenameRules);
  EXPECT_EQ(contract, kReplyContract);
}

// curl is told to write an LF and the status after the body, so the last LF is the border and
// earlier ones belong to the body. Output without an LF is all status, trimmed: "  000 " gives
// 000. Output that ends in an LF has an empty status, and its "200 " stays in the body. An invalid
// byte becomes U+FFFD.
TEST(AiClient, CurlOutputSplitsAtTheLastLineFeed) {
  struct Case {
    std::string out, body, status;
  } cases[] = {
      {"{\"a\":1}\n200", "{\"a\":1}", "200"},
      {"line\n\n200 \n", "line\n\n200 ", ""},
      {"body ends\n\n404", "body ends\n", "404"},
      {"\n000", "", "000"},
      {"  000 ", "", "000"},
      {"", "", ""},
      {"bad \xff\n200", "bad \xEF\xBF\xBD", "200"},
  };
  for (const auto& c : cases) {
    auto out = split_curl_output(c.out);
    EXPECT_EQ(out.body, c.body) << c.out;
    EXPECT_EQ(out.status, c.status) << c.out;
  }
}

TEST(AiClient, EveryStatusHasItsMessage) {
  Ai open_router{kDefaultAiBase, "k"};
  Ai local{"http://127.0.0.1:9/v1", ""};
  std::string html = "<html>" + std::string(994, 'x');
  // Status 000 is what curl writes when no HTTP answer came, so the message uses curl's error
  // output, trimmed. Otherwise the detail is error.message if there is one, then error itself if
  // it is text, then the raw body: {"error":{"code":1}} has neither and is shown as it stands. The
  // 1000 bytes of html are cut to 200. A service at the default address is called OpenRouter,
  // others go by their address, except that 402 names OpenRouter for both.
  struct Case {
    const Ai& ai;
    std::string status, body, err, message;
  } cases[] = {
      {open_router, "000", "", " curl: (6) Could not resolve host\n",
       "Couldn't reach OpenRouter: curl: (6) Could not resolve host"},
      {local, "401", "", "", "http://127.0.0.1:9/v1 didn't accept the API key. Check it in Settings → AI."},
      {open_router, "403", "", "", "OpenRouter didn't accept the API key. Check it in Settings → AI."},
      {local, "402", "", "", "OpenRouter says the account is out of credit. Add credit at https://openrouter.ai."},
      {local, "404", R"({"error":{"message":"no model m"}})", "",
       "http://127.0.0.1:9/v1 doesn't know this model or address: no model m"},
      {open_router, "429", "", "", "OpenRouter is rate limiting requests. Wait a minute and try again."},
      {open_router, "500", R"({"error":{"message":"boom"}})", "", "OpenRouter answered with HTTP 500: boom"},
      {open_router, "500", R"({"error":"bad"})", "", "OpenRouter answered with HTTP 500: bad"},
      {open_router, "500", R"({"error":{"code":1}})", "", R"(OpenRouter answered with HTTP 500: {"error":{"code":1}})"},
      {open_router, "502", html, "", "OpenRouter answered with HTTP 502: " + html.substr(0, 200)},
      {open_router, "301", "", "", "OpenRouter answered with HTTP 301: "},
      {open_router, "", "", "", "OpenRouter answered with HTTP : "},
  };
  for (const auto& c : cases) EXPECT_EQ(status_error(c.ai, c.status, c.body, c.err), c.message) << c.status;
  // Characters, not bytes: a detail never ends inside a letter.
  std::string kana;
  // 250 letters of 3 bytes are 750 bytes; the cut keeps 200 letters, which is 600 bytes.
  for (int i = 0; i < 250; ++i) kana += "あ";
  EXPECT_EQ(error_detail(kana).size(), 200u * 3);
}

// curl would read an address that starts with a dash as an option and a file: address as a local
// file. So the scheme must be http or https, in either case of letters, and a space or line feed
// refuses the address.
TEST(AiClient, OnlyWebEndpointsReachCurl) {
  struct Case {
    std::string base;
    bool ok;
  } cases[] = {
      {"https://openrouter.ai/api/v1", true}, {"http://127.0.0.1:8080/v1", true}, {"HTTPS://Example.com", true},
      {"-K/etc/passwd", false},              {"file:///etc/passwd", false},      {"ftp://example.com", false},
      {"http://a b/v1", false},              {"http://a\n-o/tmp/x", false},      {"", false},
      {"example.com/v1", false},
  };
  for (const auto& c : cases) {
    auto s = check_ai_endpoint(Ai{c.base, ""});
    EXPECT_EQ(s.ok(), c.ok) << c.base;
    if (!c.ok) {
      EXPECT_TRUE(s.error().ends_with("isn't an http:// or https:// address. Check it in Settings → AI."));
    }
  }

  TempDir dir;
  ScopedEnv log("KOBARIN_FAKE_CURL_LOG", (dir / "curl").string());
  auto r = ai_request_via(Ai{"-K/etc/passwd", ""}, fake("curl-record"), "models", std::string("{}"), 20);
  ASSERT_FALSE(r.ok());
  // The fake writes its arguments to this file as it runs, so a missing file shows that the
  // refusal came before curl was started.
  EXPECT_FALSE(fs::exists(dir / "curl.args")) << "curl was started";
}

TEST(AiClient, CurlGetsTheKeyOnStandardInputAndTheBodyInAPrivateFile) {
  TempDir dir;
  ScopedEnv tmp("TMPDIR", dir.path().string());
  ScopedEnv log("KOBARIN_FAKE_CURL_LOG", (dir / "curl").string());
  const std::string key = "sk-or-v1-secret-key-0123456789";
  // The key must not be among the arguments, which other processes can see in the process list.
  // With -H @- curl reads the header lines from standard input instead.
  auto r = ai_request_via(Ai{"https://ai.example/v1", key}, fake("curl-record"), "chat/completions",
                          std::string("{\"model\":\"m\"}"), 120);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "{\"data\":[]}");

  // The name is built from the process and thread ids, so it can be worked out here only because
  // the request runs on this same thread.
  const std::string body_file =
      (dir.path() / ("kobarin-rename-" + std::to_string(::getpid()) + "-" + this_thread_id_text() + ".json")).string();
  // The fake logs one argument per line. The value of -w itself begins with a line feed, which is
  // the empty line before %{http_code}.
  EXPECT_EQ(slurp(dir / "curl.args"),
            "-sS\n-m\n120\n-H\n@-\n-w\n\n%{http_code}\n--data-binary\n@" + body_file +
                "\nhttps://ai.example/v1/chat/completions\n");
  EXPECT_EQ(slurp(dir / "curl.stdin"), "Content-Type: application/json\nAuthorization: Bearer " + key + "\n");
  EXPECT_EQ(slurp(dir / "curl.body"), "{\"model\":\"m\"}");
  EXPECT_EQ(slurp(dir / "curl.mode"), "600\n");
  EXPECT_TRUE(no_body_files(dir.path()));

  // Without a body: a GET, no file; without a key: no Authorization line.
  auto get = ai_request_via(Ai{"https://ai.example/v1", ""}, fake("curl-record"), "models", std::nullopt, 20);
  // --data-binary is what makes curl send a POST, so leaving it out is enough for a GET.
  ASSERT_TRUE(get.ok());
  EXPECT_EQ(slurp(dir / "curl.args"), "-sS\n-m\n20\n-H\n@-\n-w\n\n%{http_code}\nhttps://ai.example/v1/models\n");
  EXPECT_EQ(slurp(dir / "curl.stdin"), "Content-Type: application/json\n");
}

TEST(AiClient, BodyFileGoesAwayWhenCurlCrashesOrIsMissing) {
  TempDir dir;
  ScopedEnv tmp("TMPDIR", dir.path().string());
  // The file has to go on both ways out: here curl starts and dies from signal 11, below the
  // program doesn't exist and never starts.
  auto crashed = ai_request_via(Ai{"http://127.0.0.1:9/v1", "k"}, fake("curl-crash"), "chat/completions",
                                std::string("{}"), 120);
  ASSERT_FALSE(crashed.ok());
  EXPECT_TRUE(crashed.error().starts_with("curl failed: it stopped on signal 11")) << crashed.error();
  EXPECT_TRUE(no_body_files(dir.path()));

  auto missing = ai_request_via(Ai{"http://127.0.0.1:9/v1", "k"}, (dir / "no-curl").string(), "chat/completions",
                                std::string("{}"), 120);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with("Couldn't start curl: ")) << missing.error();
  EXPECT_TRUE(no_body_files(dir.path()));
}

TEST(AiClient, BodyFileIsNeverWrittenThroughWhatStandsInItsPlace) {
  TempDir dir;
  ScopedEnv tmp("TMPDIR", dir.path().string());
  fs::path target = dir / "victim";
  test::write_text(target, "keep");
  // A link of our own at the name is a leftover of an earlier process with our id: it goes,
  // and what it pointed at is not written.
  fs::create_symlink(target, request_body_path());
  auto replaced = ai_request_via(Ai{"http://127.0.0.1:9/v1", ""}, fake("curl-crash"), "x", std::string("new"), 5);
  EXPECT_FALSE(replaced.ok());
  EXPECT_EQ(slurp(target), "keep");
  // symlink_status looks at the name itself, so even a link whose target is gone would count as
  // left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(request_body_path())));

  // Unlike the link, a directory at the name isn't cleared away: the request fails while it is
  // being prepared, with the system's text for EEXIST.
  fs::create_directory(request_body_path());
  auto r = ai_request_via(Ai{"http://127.0.0.1:9/v1", ""}, fake("curl-crash"), "x", std::string("new"), 5);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Couldn't prepare the request: File exists")) << r.error();
}

TEST(AiClient, BodyFilesAreApartPerThread) {
  std::string here = request_body_path().filename().string();
  std::string there;
  // Both threads are alive when their names are made, so their ids must differ. The join comes
  // before there is read.
  std::thread([&] { there = request_body_path().filename().string(); }).join();
  EXPECT_NE(here, there);
  EXPECT_TRUE(here.starts_with("kobarin-rename-" + std::to_string(::getpid()) + "-ThreadId(")) << here;
  EXPECT_TRUE(here.ends_with(").json")) << here;
}

class AiClientService : public ::testing::Test {
 protected:
  TempDir dir;
  // Has to stay below dir: it is built from dir's path, and members are destroyed in reverse, so
  // it ends before the folder object does.
  ScopedEnv tmp{"TMPDIR", dir.path().string()};
};

TEST_F(AiClientService, ModelListIsSortedAndSkipsEntriesWithoutTextIds) {
  ChatService service(Json{{"list", Json::parse(R"({"data":[{"id":"b"},{"id":"a"},{"name":"x"},{"id":7},{"id":"a"}]})")}},
                      dir.path());
  auto models = Ai{service.base(), ""}.models();
  ASSERT_TRUE(models.ok()) << models.error();
  // The entry without an id and the one with the number 7 are skipped; the id that comes twice is
  // kept twice.
  EXPECT_EQ(*models, (std::vector<std::string>{"a", "a", "b"}));
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/v1/models");
  EXPECT_EQ(requests[0].headers.value("content-type", ""), "application/json");
  EXPECT_FALSE(requests[0].headers.contains("authorization"));
  EXPECT_TRUE(requests[0].body_files.empty());

  // A valid JSON answer without data is an empty list, not an error.
  ChatService no_data(Json{{"list", Json{{"object", "list"}}}}, dir / "b");
  auto none = Ai{no_data.base(), ""}.models();
  EXPECT_TRUE(none.ok() && none->empty());
}

TEST_F(AiClientService, ModelListThatIsNotJson) {
  ChatService service(Json{{"list_body", "<html><body>Gateway</body></html>"}}, dir.path());
  auto r = Ai{service.base(), ""}.models();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), service.base() + " sent a model list that isn't JSON.");
}

TEST_F(AiClientService, RequestsCarryTheKeyInTheHeaderAndTheBodyFileExistsOnlyMeanwhile) {
  ChatService service(Json{{"default", Json{{"content", "[]"}}}}, dir.path(), dir.path());
  const std::string key = "sk-local-0123456789";
  auto r = Ai{service.base(), key}.request("chat/completions", std::string(R"({"model":"m"})"), 120);
  ASSERT_TRUE(r.ok()) << r.error();
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].body, R"({"model":"m"})");
  EXPECT_EQ(requests[0].headers.value("authorization", ""), "Bearer " + key);
  EXPECT_EQ(requests[0].headers.value("content-type", ""), "application/json");
  ASSERT_EQ(requests[0].body_files.size(), 1u);
  // 0600 is octal, 384 as a JSON number: read and write for the owner only, as noted while the
  // request was running.
  EXPECT_EQ(requests[0].body_files[0]["mode"], 0600);
  EXPECT_TRUE(no_body_files(dir.path()));
}

TEST_F(AiClientService, FailuresOfTheServiceBecomeSentences) {
  const std::string key = "sk-echoed-0123456789";
  // The model named in a request picks the answer. The 500 answer repeats the key from the header,
  // and the message must show [redacted] in its place, since it is meant for the user to read.
  Json script = {{"models",
                  {{"401", {{"status", 401}, {"body", "{}"}}},
                   {"402", {{"status", 402}, {"body", "{}"}}},
                   {"404", {{"status", 404}, {"body", R"({"error":{"message":"No endpoints found"}})"}}},
                   {"429", {{"status", 429}, {"body", "{}"}}},
                   {"500", {{"status", 500}, {"body", R"({"error":"Bearer )" + key + R"( is not valid"})"}}},
                   {"slow", {{"delay", 3}, {"content", "[]"}}}}}};
  ChatService service(script, dir.path());
  Ai ai{service.base(), key};
  const std::string s = service.base();
  struct Case {
    std::string model, message;
  } cases[] = {
      {"401", s + " didn't accept the API key. Check it in Settings → AI."},
      {"402", "OpenRouter says the account is out of credit. Add credit at https://openrouter.ai."},
      {"404", s + " doesn't know this model or address: No endpoints found"},
      {"429", s + " is rate limiting requests. Wait a minute and try again."},
      {"500", s + " answered with HTTP 500: Bearer [redacted] is not valid"},
  };
  for (const auto& c : cases) {
    auto r = ai.request("chat/completions", Json{{"model", c.model}}.dump(), 120);
    ASSERT_FALSE(r.ok()) << c.model;
    EXPECT_EQ(r.error(), c.message);
  }
  // The answer takes 3 s and the limit is 1 s, so curl gives up with its exit code 28 for a
  // timeout. The refused connection below gives 7.
  auto slow = ai.request("chat/completions", Json{{"model", "slow"}}.dump(), 1);
  ASSERT_FALSE(slow.ok());
  EXPECT_TRUE(slow.error().starts_with("Couldn't reach " + s + ": curl: (28)")) << slow.error();
  EXPECT_TRUE(no_body_files(dir.path()));

  // Relies on nothing listening on port 1 of the local machine.
  auto refused = Ai{"http://127.0.0.1:1/v1", ""}.request("models", std::nullopt, 20);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("Couldn't reach http://127.0.0.1:1/v1: curl: (7)")) << refused.error();
}

TEST_F(AiClientService, ConcurrentRequestsUseTwoFilesAndLeaveNone) {
  // The delay of half a second keeps the first request open while the second arrives. Were they
  // served one after the other, the later one would see only its own file.
  ChatService service(Json{{"default", Json{{"delay", 0.5}, {"content", "[]"}}}}, dir.path(), dir.path());
  Ai ai{service.base(), ""};
  // Each thread writes only its own result, and both are read after the joins. The process id in
  // the file names is the same for both requests, so only the thread part keeps them apart.
  Result<std::string> a = fail(""), b = fail("");
  std::thread t1([&] { a = ai.request("chat/completions", std::string(R"({"model":"a"})"), 120); });
  std::thread t2([&] { b = ai.request("chat/completions", std::string(R"({"model":"b"})"), 120); });
  t1.join();
  t2.join();
  ASSERT_TRUE(a.ok() && b.ok());
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The later of the two saw both files, with different names.
  const Json& files = requests[1].body_files;
  ASSERT_EQ(files.size(), 2u) << files.dump();
  EXPECT_NE(files[0]["name"], files[1]["name"]);
  EXPECT_TRUE(no_body_files(dir.path()));
}

}  // namespace
}  // namespace kobarin
