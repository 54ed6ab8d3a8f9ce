#include <gtest/gtest.h>

#include "library/fixtures.h"
#include "rename/ai_client.h"
#include "rename/chat_service.h"
#include "rename/rename.h"
#include "support/temp.h"

namespace kobarin {
namespace {

using test::ChatService;
using test::ScopedEnv;
using test::TempDir;

Json books_sent(const test::RecordedRequest& r) {
  return Json::parse(Json::parse(r.body)["messages"][1]["content"].get<std::string>());
}

std::string system_sent(const test::RecordedRequest& r) {
  return Json::parse(r.body)["messages"][0]["content"].get<std::string>();
}

std::vector<Json> books(int n) {
  std::vector<Json> out;
  for (int i = 1; i <= n; ++i) out.push_back(Json{{"file", "B" + std::to_string(i) + ".cbz"}});
  return out;
}

TEST(RenameReply, NamesAreReadWhereverTheArrayStands) {
  Ai ai{"http://127.0.0.1:9/v1", ""};
  auto reply = [](const std::string& content) {
    return Json{{"choices", Json::array({Json{{"message", {{"content", content}}}, {"finish_reason", "stop"}}})}}.dump();
  };
  using Names = std::vector<std::optional<std::string>>;
  struct Case {
    std::string content;
    Names names;
  } cases[] = {
      {R"([{"id":1,"name":"A - B [JP]"},{"id":2,"name":"C - D [EN]"}])", {"A - B [JP]", "C - D [EN]"}},
      {"Here you go:\n[{\"id\": 2, \"name\": \"Two\"}]\nEnjoy!", {std::nullopt, "Two"}},
      {"```json\n[{\"id\":1,\"name\":\"One\"}]\n```", {"One", std::nullopt}},
      {R"([{"id":"3","suggested":"A - B [JP].cbz"},{"id":" +1 ","name":" X .cbz "}])", {"X", std::nullopt, "A - B [JP]"}},
      {R"([{"id":1,"name":"Loud.CBZ"}])", {"Loud.CBZ"}},
      {R"([{"id":-1,"name":"n"},{"id":2.5,"name":"n"},{"id":"-2","name":"n"},{"id":"+","name":"n"},{"id":1}])",
       {std::nullopt, std::nullopt, std::nullopt}},
      {R"([{"id":0,"name":"zero"},{"id":3,"name":"three"},{"id":1,"name":"   "},{"id":1,"name":".cbz"}])",
       {std::nullopt, std::nullopt}},
      {R"([{"id":1,"name":"first"},7,"x",{"id":1,"name":"second"}])", {"second"}},
      {R"([])", {std::nullopt}},
  };
  for (const auto& c : cases) {
    auto names = names_from_reply(ai, "m", reply(c.content), c.names.size());
    ASSERT_TRUE(names.ok()) << c.content << ": " << names.error();
    EXPECT_EQ(*names, c.names) << c.content;
  }
}

TEST(RenameReply, RepliesWithoutNamesSayWhy) {
  Ai ai{"http://127.0.0.1:9/v1", ""};
  std::string long_prose = "I can't help with that. " + std::string(300, 'z');
  struct Case {
    std::string reply, message;
  } cases[] = {
      {"<html>", "http://127.0.0.1:9/v1 sent a reply that isn't JSON."},
      {"", "http://127.0.0.1:9/v1 sent a reply that isn't JSON."},
      {R"({"choices":[{"message":{"content":"  "},"finish_reason":"content_filter"}]})",
       "gpt-x returned no names (finish reason: content_filter). It may have refused; try another model."},
      {R"({"choices":[{"message":{"content":null}}]})",
       "gpt-x returned no names (finish reason: unknown). It may have refused; try another model."},
      {R"({"error":"overloaded"})",
       "gpt-x returned no names (finish reason: unknown). It may have refused; try another model."},
      {Json{{"choices", Json::array({Json{{"message", {{"content", long_prose}}}}})}}.dump(),
       "The model's reply wasn't a list of names: “" + long_prose.substr(0, 160) + "”"},
      {R"({"choices":[{"message":{"content":"] backwards ["}}]})",
       "The model's reply wasn't a list of names: “] backwards [”"},
      {R"({"choices":[{"message":{"content":"[{\"id\":1,}]"}}]})",
       "The model's reply wasn't a list of names: “[{\"id\":1,}]”"},
  };
  for (const auto& c : cases) {
    auto names = names_from_reply(ai, " gpt-x ", c.reply, 1);
    ASSERT_FALSE(names.ok()) << c.reply;
    EXPECT_EQ(names.error(), c.message);
  }
}

TEST(RenameRequest, BodyIsCompactWithSortedKeysAndTheRoutedModel) {
  Ai open_router{kDefaultAiBase, "k"};
  Ai local{"http://127.0.0.1:9/v1", ""};
  const std::string end = R"(","role":"system"},{"content":"[]","role":"user"}],)";
  EXPECT_EQ(chat_request_body(open_router, " gpt-4.1 ", "S\n\"q\"", "[]"),
            R"({"messages":[{"content":"S\n\"q\")" + end + R"("model":"openai/gpt-4.1","temperature":0.2})");
  EXPECT_EQ(chat_request_body(open_router, "qwen/qwen3.8-flash", "S", "[]"),
            R"({"messages":[{"content":"S)" + end + R"("model":"qwen/qwen3.8-flash","temperature":0.2})");
  EXPECT_EQ(chat_request_body(local, "gpt-4.1", "S", "[]"),
            R"({"messages":[{"content":"S)" + end + R"("model":"gpt-4.1","temperature":0.2})");
}

class Suggestions : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv tmp{"TMPDIR", dir.path().string()};
};

TEST_F(Suggestions, SingleModelSendsGroupsOfTwentyNumberedFromOne) {
  ChatService service(Json{{"models", {{"m", {{"echo", "new "}}}}}}, dir.path());
  KobarinConfig config = service.config();
  config.renameModel = "m";
  config.renameRules = "Name them well.";
  auto out = suggest(config, books(45));
  ASSERT_TRUE(out.ok()) << out.error();
  ASSERT_EQ(out->size(), 45u);
  EXPECT_EQ((*out)[0].name, "new B1");  // the ".cbz" the echo kept is dropped
  EXPECT_EQ((*out)[44].name, "new B45");
  EXPECT_FALSE((*out)[44].check);
  EXPECT_TRUE((*out)[44].alts.empty());

  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 3u);
  std::vector<std::size_t> sizes;
  for (const auto& r : requests) sizes.push_back(books_sent(r).size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{20, 20, 5}));
  EXPECT_EQ(requests[2].body,
            R"({"messages":[{"content":)" + Json("Name them well.\n\n" + std::string(kReplyContract)).dump() +
                R"(,"role":"system"},{"content":"[{\"file\":\"B41.cbz\",\"id\":1},{\"file\":\"B42.cbz\",\"id\":2},)"
                R"({\"file\":\"B43.cbz\",\"id\":3},{\"file\":\"B44.cbz\",\"id\":4},{\"file\":\"B45.cbz\",\"id\":5}]",)"
                R"("role":"user"}],"model":"m","temperature":0.2})");
  EXPECT_FALSE(requests[0].headers.contains("authorization"));
}

TEST_F(Suggestions, BookDescriptionKeysGoInByteOrderWithTheId) {
  ChatService service(Json{{"default", {{"names", {{"1", "x"}}}}}}, dir.path());
  KobarinConfig config = service.config("key-12345678");
  config.renameModel = "m";
  Json book = Json{{"writer", "w"}, {"title", "t"}, {"languageISO", "ja"}, {"file", "f.cbz"}, {"groups", "g"},
                   {"translated", "yes"}};
  ASSERT_TRUE(suggest(config, {book}).ok());
  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(Json::parse(requests[0].body)["messages"][1]["content"],
            R"([{"file":"f.cbz","groups":"g","id":1,"languageISO":"ja","title":"t","translated":"yes","writer":"w"}])");
  EXPECT_EQ(requests[0].headers.value("authorization", ""), "Bearer key-12345678");
}

TEST_F(Suggestions, SingleModeFailsWholeOnAnyFailedGroup) {
  ChatService service(Json{{"models", {{"m", {{"replies", Json::array({Json{{"echo", ""}}, Json{{"status", 401}, {"body", "{}"}}})}}}}}},
                      dir.path());
  KobarinConfig config = service.config();
  config.renameModel = "m";
  auto out = suggest(config, books(25));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), service.base() + " didn't accept the API key. Check it in Settings → AI.");
}

TEST_F(Suggestions, EveryKindOfReplyThroughTheService) {
  auto content = [](const std::string& text, const std::string& reason = "stop") {
    return Json{{"content", text}, {"finish_reason", reason}};
  };
  auto status = [](int code, const std::string& body) { return Json{{"status", code}, {"body", body}}; };
  Json script = {{"models",
                  {{"clean", content(R"([{"id":1,"name":"A - One [JP]"},{"id":2,"name":"B - Two [EN]"}])")},
                   {"prose", content("Sure! Here are the names:\n[{\"id\": 2, \"name\": \"B - Two [EN]\"}]\nHope it helps.")},
                   {"fenced", content("```json\n[{\"id\":1,\"name\":\"A - One [JP].cbz\"}]\n```")},
                   {"texts", content(R"([{"id":"2","suggested":"B - Two [EN]"},{"id":"1 ","name":"A - One [JP]"}])")},
                   {"empty", content("", "length")},
                   {"html", status(200, "<html>busy</html>")},
                   {"401", status(401, "{}")},
                   {"402", status(402, "{}")},
                   {"404", status(404, R"({"error":{"message":"No endpoints found for 404."}})")},
                   {"429", status(429, "{}")},
                   {"500", status(500, R"({"error":{"message":"Internal error"}})")}}}};
  ChatService service(script, dir.path());
  const std::string s = service.base();
  using Names = std::vector<std::string>;
  struct Case {
    std::string model;
    Names names;
    std::string error;
  } cases[] = {
      {"clean", {"A - One [JP]", "B - Two [EN]"}, ""},
      {"prose", {"", "B - Two [EN]"}, ""},
      {"fenced", {"A - One [JP]", ""}, ""},
      {"texts", {"A - One [JP]", "B - Two [EN]"}, ""},
      {"empty", {}, "empty returned no names (finish reason: length). It may have refused; try another model."},
      {"html", {}, s + " sent a reply that isn't JSON."},
      {"401", {}, s + " didn't accept the API key. Check it in Settings → AI."},
      {"402", {}, "OpenRouter says the account is out of credit. Add credit at https://openrouter.ai."},
      {"404", {}, s + " doesn't know this model or address: No endpoints found for 404."},
      {"429", {}, s + " is rate limiting requests. Wait a minute and try again."},
      {"500", {}, s + " answered with HTTP 500: Internal error"},
  };
  for (const auto& c : cases) {
    KobarinConfig config = service.config();
    config.renameModel = c.model;
    auto out = suggest(config, books(2));
    if (!c.error.empty()) {
      ASSERT_FALSE(out.ok()) << c.model;
      EXPECT_EQ(out.error(), c.error);
      continue;
    }
    ASSERT_TRUE(out.ok()) << c.model << ": " << out.error();
    Names names;
    for (const auto& sug : *out) names.push_back(sug.name);
    EXPECT_EQ(names, c.names) << c.model;
  }
}

TEST_F(Suggestions, DefaultServiceWithoutKeyAsksNothing) {
  KobarinConfig config = KobarinConfig::defaults();
  config.openaiApiKey = "  ";
  for (std::string mode : {"single", "judge"}) {
    config.renameMode = mode;
    auto out = suggest(config, books(1));
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error(), "Add your OpenRouter key in Settings → AI.");
  }
}

// Three models agree on books 1 and 4 and not on 2 and 3: only those two reach the judge.
Json judge_script(const Json& judge) {
  return Json{{"models",
               {{"a", {{"names", {{"1", "X1"}, {"2", "Y2"}, {"3", "Z3"}, {"4", "W4"}}}}},
                {"b", {{"names", {{"1", "X1"}, {"2", "Q2"}, {"3", "Z3"}}}}},
                {"c", {{"names", {{"1", "X1"}, {"2", "Y2"}, {"3", "R3"}, {"4", "W4"}}}}},
                {"judge", judge}}}};
}

KobarinConfig judge_config(const ChatService& service) {
  KobarinConfig config = service.config();
  config.renameMode = "judge";
  config.renameModels = {"a", " ", "b", "c"};
  config.renameJudge = "judge";
  return config;
}

TEST_F(Suggestions, JudgeSeesOnlyDisputedBooksWithTheirSuggestions) {
  ChatService service(judge_script(Json{{"names", {{"1", "Q2"}}}}), dir.path());
  auto out = suggest(judge_config(service), books(4));
  ASSERT_TRUE(out.ok()) << out.error();
  const auto& s = *out;
  EXPECT_EQ(s[0].name, "X1");
  EXPECT_FALSE(s[0].check);
  EXPECT_EQ(s[1].name, "Q2");
  EXPECT_EQ(s[1].alts, std::vector<std::string>{"Y2"});
  EXPECT_TRUE(s[1].check);
  // The judge left book 3 out: the tally's choice stands.
  EXPECT_EQ(s[2].name, "Z3");
  EXPECT_EQ(s[2].alts, std::vector<std::string>{"R3"});
  EXPECT_TRUE(s[2].check);
  EXPECT_EQ(s[3].name, "W4");
  EXPECT_FALSE(s[3].check);

  auto requests = service.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[3].model, "judge");
  EXPECT_EQ(books_sent(requests[3]).dump(),
            R"([{"file":"B2.cbz","id":1,"suggestions":["Y2","Q2"]},{"file":"B3.cbz","id":2,"suggestions":["Z3","R3"]}])");
  EXPECT_EQ(system_sent(requests[3]), std::string(kDefaultRenameRules) + "\n\n" + std::string(kJudgeText));
  EXPECT_EQ(system_sent(requests[0]), std::string(kDefaultRenameRules) + "\n\n" + std::string(kReplyContract));
}

TEST_F(Suggestions, TiesGoToTheEarlierModelAndTheJudgeMayNameANewOne) {
  Json script = {{"models",
                  {{"a", {{"names", {{"1", "X"}}}}},
                   {"b", {{"names", {{"1", "Y"}}}}},
                   {"judge", {{"names", {{"1", "Z"}}}}}}}};
  ChatService service(script, dir.path());
  KobarinConfig config = judge_config(service);
  config.renameModels = {"a", "b"};
  auto out = suggest(config, books(1));
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ((*out)[0].name, "Z");
  EXPECT_EQ((*out)[0].alts, (std::vector<std::string>{"X", "Y"}));
  EXPECT_EQ(books_sent(service.requests().back())[0]["suggestions"], Json::array({"X", "Y"}));
}

TEST_F(Suggestions, FailingJudgeLeavesTheTally) {
  ChatService service(judge_script(Json{{"status", 500}, {"body", "{}"}}), dir.path());
  auto out = suggest(judge_config(service), books(4));
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ((*out)[1].name, "Y2");
  EXPECT_EQ((*out)[1].alts, std::vector<std::string>{"Q2"});
  EXPECT_TRUE((*out)[1].check);
}

TEST_F(Suggestions, AgreementNeedsNoJudge) {
  Json same = {{"names", {{"1", "X"}}}};
  ChatService service(Json{{"models", {{"a", same}, {"b", same}, {"c", same}}}}, dir.path());
  auto out = suggest(judge_config(service), books(1));
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ((*out)[0].name, "X");
  EXPECT_FALSE((*out)[0].check);
  EXPECT_EQ((*out)[0].asked, 3u);
  EXPECT_EQ((*out)[0].answered, 3u);
  EXPECT_EQ(service.requests().size(), 3u);
}

TEST_F(Suggestions, FailingModelsDontStopTheOthers) {
  Json script = {{"models",
                  {{"a", {{"drop", true}}},
                   {"b", {{"status", 500}, {"body", R"({"error":{"message":"boom"}})"}}},
                   {"c", {{"names", {{"1", "C1"}}}}}}}};
  ChatService service(script, dir.path());
  auto out = suggest(judge_config(service), books(2));
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ((*out)[0].name, "C1");
  EXPECT_EQ((*out)[1].name, "");
  EXPECT_FALSE((*out)[0].check);
  // The sheet says how many answered rather than that all three agreed.
  EXPECT_EQ((*out)[0].asked, 3u);
  EXPECT_EQ((*out)[0].answered, 1u);
  EXPECT_EQ((*out)[1].answered, 0u);

  KobarinConfig all_fail = judge_config(service);
  all_fail.renameModels = {"b", "a"};
  auto failed = suggest(all_fail, books(1));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), service.base() + " answered with HTTP 500: boom");

  all_fail.renameModels = {" ", ""};
  EXPECT_EQ(suggest(all_fail, books(1)).error(), "No model suggestions set in Settings → Rename.");
}

TEST_F(Suggestions, OnlyTheExactJudgeModeAsksSeveralModels) {
  ChatService service(Json{{"models", {{"single", {{"names", {{"1", "S"}}}}}}}}, dir.path());
  KobarinConfig config = judge_config(service);
  config.renameMode = "Judge";
  config.renameModel = "single";
  auto out = suggest(config, books(1));
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ((*out)[0].name, "S");
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].model, "single");
}

class RenameCommands : public Suggestions {
 protected:
  test::TempHome home;
  std::string ws = (home.path() / "ws").string();

  test::InvokeResult invoke(const std::string& command, const Json& args) {
    return test::run_invoke({command, args.dump()});
  }
};

TEST_F(RenameCommands, SuggestionRowsPairEachFileWithItsName) {
  fs::create_directories(fs::path(ws) / "library");
  ASSERT_TRUE(test::make_cbz(fs::path(ws) / "library/a.cbz",
                             {{"ComicInfo.xml", "<ComicInfo><Title>Aoi Mado</Title><Writer>Unknown</Writer></ComicInfo>"}})
                  .ok());
  test::write_text(fs::path(ws) / "library/b.cbz", "not a zip");
  ChatService service(Json{{"default", {{"names", {{"1", "Hiyori - Aoi Mado [JP]"}}}}}}, dir.path());
  KobarinConfig config = service.config();
  config.renameModel = "m";
  auto r = invoke("get_rename_suggestions", Json{{"workspace", ws}, {"files", {"a.cbz", "b.cbz"}}, {"config", to_json(config)}});
  EXPECT_EQ(r.out,
            R"({"ok":[{"alts":[],"answered":1,"asked":1,"check":false,"original":"a.cbz","suggested":"Hiyori - Aoi Mado [JP].cbz"},)"
            R"({"alts":[],"answered":0,"asked":1,"check":false,"original":"b.cbz","suggested":""}]})"
            "\n")
      << r.err;
  EXPECT_EQ(books_sent(service.requests()[0]).dump(), R"([{"file":"a.cbz","id":1,"title":"Aoi Mado"},{"file":"b.cbz","id":2}])");

  auto none = invoke("get_rename_suggestions", Json{{"workspace", ws}, {"files", Json::array()}, {"config", to_json(config)}});
  EXPECT_EQ(none.out, "{\"ok\":[]}\n");
  EXPECT_EQ(service.requests().size(), 1u);

  auto outside = invoke("get_rename_suggestions", Json{{"workspace", ws}, {"files", {"../x.cbz"}}, {"config", to_json(config)}});
  EXPECT_EQ(outside.answer["error"], "That file name isn't allowed.");
}

TEST_F(RenameCommands, ModelsAndPromptParts) {
  ChatService service(Json{{"list", {{"data", {{{"id", "z"}}, {{"id", "m"}}}}}}}, dir.path());
  auto models = invoke("ai_models", Json{{"config", to_json(service.config())}});
  EXPECT_EQ(models.out, "{\"ok\":[\"m\",\"z\"]}\n") << models.err;
  auto parts = invoke("rename_prompt_parts", Json::object());
  ASSERT_TRUE(parts.answer["ok"].is_array());
  EXPECT_EQ(parts.answer["ok"][0], std::string(kDefaultRenameRules));
  EXPECT_EQ(parts.answer["ok"][1], std::string(kReplyContract));
}

}  // namespace
}  // namespace kobarin
