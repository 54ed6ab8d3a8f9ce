/*
 * Checks how a translation request becomes an engine process, and how that process's lines and its
 * end come back as events. The command tests look at the arguments, folder and environment that
 * translation_command builds, without running them. The start and stop tests run a fake engine,
 * steered by environment variables that must be set before the start. RecordingApp collects the
 * events, and the tests wait for a number of them instead of sleeping. ProcessState holds the pids
 * of running translations; start and stop must be given the same one.
 */
#include <gtest/gtest.h>

#include "core/executor.h"
#include "commands/table.h"
#include "core/ai.h"
#include "jobs/jobs.h"
#include "jobs_fixture.h"
#include "proc/proc.h"

namespace kobarin {
namespace {

using test::Event;
using test::Events;
using test::JobsWorkspace;
using test::payloads;
using test::RecordingApp;
using test::ScopedEnv;
using test::write_text;
using Args = std::vector<std::string>;

// The part before the first hyphen goes into the brackets with its case kept. The rest is
// lowercased and keeps its own hyphens, so "JP-Fast-MODEL" gives [JP] and "-fast-model". Without a
// hyphen there is no suffix.
TEST(PresetFileName, SplitAtTheFirstHyphen) {
  const std::pair<const char*, const char*> cases[] = {
      {"JP-DEEPSEEK", "production[JP]-deepseek.json"}, {"JP-QWEN", "production[JP]-qwen.json"},
      {"CN-DEEPSEEK", "production[CN]-deepseek.json"}, {"JP", "production[JP].json"},
      {"JP-Fast-MODEL", "production[JP]-fast-model.json"}, {"jp-X", "production[jp]-x.json"},
  };
  for (const auto& [id, name] : cases) EXPECT_EQ(preset_file_name(id), name) << id;
}

// A workspace with the translator environment and the engine checkout in its system folder;
// the presets come from the application's engine folder.
struct TranslateFixture : JobsWorkspace {
  // The order of these members matters: presets and app are both initialised from resources, which
  // itself needs the home folder of the base class.
  fs::path resources = home.path() / "app";
  fs::path presets = resources / "engine" / "config";
  RecordingApp app{resources};

  TranslateFixture() {
    install_translator();
    write_text(presets / "production[JP]-deepseek.json", "{}");
    write_text(presets / "production[JP].json", "{}");
    write_text(resources / "engine" / "batch_translate.py", "# the system folder's copy wins\n");
  }
  TranslationRequest request() const {
    TranslationRequest r;
    r.workspace = "~/w";
    r.files = {"Book [JP].cbz"};
    r.opts = Json::object();
    r.job = 7;
    return r;
  }
  std::string lib(const std::string& name) const { return (ws / "library" / name).string(); }
};

// An entry without a value shows up as "<unset>" instead of vanishing, so a comparison of whole
// maps notices it.
std::map<std::string, std::string> env_map(const EngineCommand& c) {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : c.env) out[k] = v.value_or("<unset>");
  return out;
}

TEST(TranslationCommand, CommandLine) {
  TranslateFixture f;
  const std::string python = (f.system / "venv-translator" / "bin" / "python").string();
  const std::string script = (f.system / "batch_translate.py").string();
  struct Case {
    const char* name;
    std::function<void(TranslationRequest&)> change;
    Args tail;
  };
  const std::string jp_deepseek = (f.presets / "production[JP]-deepseek.json").string();
  // Each tail is what must follow the interpreter and the script. "--file" appears for exactly one
  // book; with two or none it is left out. A preset whose file doesn't exist, as JP-QWEN here,
  // drops "--config" without an error, so the run still goes ahead.
  const Case cases[] = {
      {"one book", [](TranslationRequest&) {}, {"--file", f.lib("Book [JP].cbz")}},
      {"forced, verbose, preset", [](TranslationRequest& r) {
         r.force = r.verbose = true;
         r.preset = "JP-DEEPSEEK";
       },
       {"--force", "--verbose", "--config", jp_deepseek, "--file", f.lib("Book [JP].cbz")}},
      {"preset without a hyphen", [](TranslationRequest& r) { r.preset = "JP"; },
       {"--config", (f.presets / "production[JP].json").string(), "--file", f.lib("Book [JP].cbz")}},
      {"preset without a file", [](TranslationRequest& r) { r.preset = "JP-QWEN"; }, {"--file", f.lib("Book [JP].cbz")}},
      {"preset naming another folder", [](TranslationRequest& r) { r.preset = "JP-/../../config/production[JP]"; },
       {"--file", f.lib("Book [JP].cbz")}},
      {"two books", [](TranslationRequest& r) { r.files = {"a.cbz", "b.cbz"}; }, {}},
      {"no book", [](TranslationRequest& r) { r.files = {}; }, {}},
  };
  for (const auto& c : cases) {
    TranslationRequest r = f.request();
    c.change(r);
    auto cmd = translation_command(f.app, r);
    ASSERT_TRUE(cmd) << c.name << ": " << cmd.error();
    Args expected = {python, script};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(cmd->argv, expected) << c.name;
    EXPECT_EQ(cmd->cwd, f.system / "manga-image-translator") << c.name;
  }

  // File names are joined to the library folder, so a name with a separator, a parent step or
  // nothing in it could point elsewhere. Such a name fails the whole command and isn't just
  // skipped.
  for (std::string bad : {"../outside.cbz", "sub/book.cbz", "..", ""}) {
    TranslationRequest r = f.request();
    r.files = {bad};
    EXPECT_FALSE(translation_command(f.app, r)) << bad;
  }
}

TEST(TranslationCommand, Environment) {
  TranslateFixture f;
  const std::map<std::string, std::string> dirs = {
      {"MIT_INPUT_DIR", (f.ws / "library").string()},
      {"MIT_OUTPUT_DIR", (f.ws / "translated").string()},
      {"MIT_WORK_DIR", (f.system / "jobs").string()},
      {"MIT_PROJECT_ROOT", (f.system / "manga-image-translator").string()},
  };
  struct Case {
    const char* name;
    std::string endpoint, key;
    std::optional<std::string> env_key, env_base;
  };
  const std::string def = kDefaultAiBase;
  // A missing env_key or env_base means that the variable must not be in the command's environment
  // at all. The default service without a key sets neither, even when its address is typed out
  // with blanks and a final slash. Another server sets both, with "none" in place of an empty key.
  // Slashes at the end of the address are dropped, but a key such as " k " is passed on as typed.
  const Case cases[] = {
      {"default service, no key", "", "", std::nullopt, std::nullopt},
      {"default typed with a slash, no key", " " + def + "/ ", "", std::nullopt, std::nullopt},
      {"default service with a key", "", "sk-or-1", "sk-or-1", def},
      {"local server, no key", "http://127.0.0.1:8080/v1//", "", "none", "http://127.0.0.1:8080/v1"},
      {"local server with a key", "http://127.0.0.1:8080/v1", " k ", " k ", "http://127.0.0.1:8080/v1"},
  };
  for (const auto& c : cases) {
    TranslationRequest r = f.request();
    r.endpoint = c.endpoint;
    r.apiKey = c.key;
    r.opts = Json::parse(R"({"b": 1, "a": {"d": [1, {"z": 0, "y": "é"}], "c": null}})");
    auto cmd = translation_command(f.app, r);
    ASSERT_TRUE(cmd) << c.name;
    auto expected = dirs;
    // The options become compact JSON with the keys sorted at every depth: "b" before "a" in the
    // input comes out as "a" before "b", and "y" moves ahead of "z" inside the array. The array's
    // own order stays, and "é" is written as itself, not as an escape.
    expected["MIT_TRANSLATE_OPTS"] = R"({"a":{"c":null,"d":[1,{"y":"é","z":0}]},"b":1})";
    if (c.env_key) expected["OPENAI_API_KEY"] = *c.env_key;
    if (c.env_base) expected["OPENAI_API_BASE"] = *c.env_base;
    // The maps are compared whole, so a variable too many fails the test just as a missing one
    // does.
    EXPECT_EQ(env_map(*cmd), expected) << c.name;
  }
}

TEST(TranslationCommand, WithoutTheTranslatorEnvironment) {
  JobsWorkspace w;
  RecordingApp app;
  ProcessState state;
  TranslationRequest r;
  r.workspace = "~/w";
  // The workspace has no translator environment because install_translator is not called, and the
  // start must end with an error before any engine runs.
  auto cmd = start_translation(app, state, r);
  ASSERT_FALSE(cmd);
  EXPECT_EQ(cmd.error(),
            "Translator Python (venv-translator) not found. Run Setup in Settings; it needs Python 3.10 installed.");
}

// Through the command table, as the interface calls it.
struct Table {
  RecordingApp& app;
  ProcessState state;
  Executor executor;
  // The table is built from state and executor, so they are declared before it: members are
  // constructed in this order and destroyed in reverse, which lets both outlive the table.
  CommandTable table{app, state, executor};
  explicit Table(RecordingApp& a) : app(a) { register_all_commands(table); }
  Result<Json> call(const std::string& name, Json args) { return *table.call(name, std::move(args)); }
};

// Waits until `n` runs have said they are waiting to be stopped or released.
void wait_ready(RecordingApp& app, std::size_t n) {
  app.wait_until([&](const Events& e) {
    // Counts from the first recorded event at every call, so n is the total of ready runs so far,
    // not the number of new ones.
    std::size_t k = 0;
    for (const auto& [name, p] : e) k += name == "translate_log" && p.value("line", "") == "ready";
    return k >= n;
  });
}

Json start_args(uint64_t job) {
  return {{"workspace", "~/w"}, {"files", {"Book [JP].cbz"}}, {"force", false}, {"verbose", false},
          {"preset", "JP-DEEPSEEK"}, {"apiKey", ""}, {"endpoint", ""}, {"opts", {{"z", 1}, {"a", 2}}},
          {"keepAwake", false}, {"job", job}};
}

TEST(StartTranslation, LinesTaggedWithTheJobThenItsEnd) {
  TranslateFixture f;
  Table t(f.app);
  auto answer = t.call("start_translation", start_args(42));
  ASSERT_TRUE(answer) << answer.error();
  auto events = f.app.wait_for_count("translate_done", 1);
  wait_for_streams();

  // The two output streams reach the recorder independently, so their lines may mix in any order.
  // Sorting them by the "[stderr] " prefix lets the order within each stream be checked.
  std::vector<Json> out, err;
  for (const auto& p : payloads(events, "translate_log")) {
    EXPECT_EQ(p.size(), 2u);
    EXPECT_EQ(p["job"], 42);
    std::string line = p["line"];
    (line.starts_with("[stderr] ") ? err : out).push_back(line);
  }
  // A carriage return alone doesn't end a line, so "one\rtwo\rthree" arrives as one. An empty line
  // is kept, and text at the end of the output counts as a line even without a line break.
  EXPECT_EQ(out, (std::vector<Json>{R"(@@PROGRESS {"stage":"file-start","file":"a.cbz"})", "plain line", "",
                                    "one\rtwo\rthree", "last without end"}));
  EXPECT_EQ(err, std::vector<Json>{"[stderr] engine warning"});
  // The last event being the end of the job also shows that no line came after it.
  EXPECT_EQ(events.back(), (Event{"translate_done", {{"job", 42}, {"ok", true}}}));
  EXPECT_EQ(to_compact_json(events.back().second), R"({"job":42,"ok":true})");
  EXPECT_TRUE(fs::is_directory(f.ws / "translated"));
  {
    // The set of pids may be touched from another thread, hence the lock. A run that has ended
    // must no longer be in it, or a later stop could signal a pid that is no longer its own.
    std::lock_guard lock(t.state.mutex);
    EXPECT_TRUE(t.state.translation_pids.empty());
  }

  auto calls = f.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["script"], (f.system / "batch_translate.py").string());
  EXPECT_EQ(calls[0]["argv"].get<Args>(),
            (Args{"--config", (f.presets / "production[JP]-deepseek.json").string(), "--file", f.lib("Book [JP].cbz")}));
  EXPECT_EQ(calls[0]["cwd"], (f.system / "manga-image-translator").string());
  EXPECT_EQ(calls[0]["env"]["MIT_TRANSLATE_OPTS"], R"({"a":2,"z":1})");
  EXPECT_EQ(calls[0]["env"]["MIT_WORK_DIR"], (f.system / "jobs").string());

  // The engine's failure is the run's.
  ScopedEnv status("FAKE_ENGINE_STATUS", "1");
  // The failing status is set only after the first run has ended, so job 42 isn't affected by it.
  ASSERT_TRUE(t.call("start_translation", start_args(43)));
  // The recorder keeps the event of job 42, so the second run's end is number 2.
  events = f.app.wait_for_count("translate_done", 2);
  wait_for_streams();
  EXPECT_EQ(events.back(), (Event{"translate_done", {{"job", 43}, {"ok", false}}}));

  // A missing argument decides the error; nothing starts.
  Json no_job = start_args(44);
  no_job.erase("job");
  auto missing = t.call("start_translation", no_job);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "command start_translation missing required key job");
  // Still the two runs of jobs 42 and 43: the refused call added none.
  EXPECT_EQ(f.calls().size(), 2u);
}

TEST(StartTranslation, EngineThatCannotStart) {
  TranslateFixture f;
  // The removed folder is the working directory the engine would run in, so the process can't be
  // started. The failure is the call's own answer: no pid is kept and no event is sent, so a
  // caller must not wait for translate_done after an error.
  fs::remove_all(f.system / "manga-image-translator");
  ProcessState state;
  auto r = start_translation(f.app, state, f.request());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to start translation: ")) << r.error();
  EXPECT_TRUE(state.translation_pids.empty());
  EXPECT_TRUE(f.app.events().empty());
}

TEST(StopTranslation, OneJobOrAll) {
  TranslateFixture f;
  Table t(f.app);
  fs::path release = f.home.path() / "release";
  ScopedEnv mode("FAKE_ENGINE_MODE", "wait");
  // The release path is never created in this test, so the engines can end only by being stopped.
  ScopedEnv rel("FAKE_RELEASE", release.string());
  for (uint64_t job : {1, 2, 3, 4}) ASSERT_TRUE(t.call("start_translation", start_args(job)));
  // Stopping starts only once all four engines have reported that they wait, so a stop meets a
  // running engine and not one still starting up.
  wait_ready(f.app, 4);
  {
    std::lock_guard lock(t.state.mutex);
    EXPECT_EQ(t.state.translation_pids.size(), 4u);
  }

  // One job alone; an id with no run changes nothing.
  auto one = t.call("stop_translation", Json{{"job", 2u}});
  ASSERT_TRUE(one) << one.error();
  ASSERT_TRUE(t.call("stop_translation", Json{{"job", 99u}}));
  auto events = f.app.wait_for_count("translate_done", 1);
  // Having job 2 alone here shows that its stop left the others running, and that the unknown id
  // 99, though answered as a success, ended nothing.
  EXPECT_EQ(payloads(events, "translate_done"), (std::vector<Json>{{{"job", 2}, {"ok", false}}}));

  // Null stops every one that still runs.
  ASSERT_TRUE(t.call("stop_translation", Json{{"job", nullptr}}));
  // The count of 4 includes job 2, which ended earlier.
  events = f.app.wait_for_count("translate_done", 4);
  wait_for_streams();
  auto dones = payloads(events, "translate_done");
  // Runs stopped together may end in any order, so they are sorted by job before the comparison.
  std::sort(dones.begin(), dones.end(), [](const Json& a, const Json& b) { return a["job"] < b["job"]; });
  EXPECT_EQ(dones, (std::vector<Json>{{{"job", 1}, {"ok", false}},
                                      {{"job", 2}, {"ok", false}},
                                      {{"job", 3}, {"ok", false}},
                                      {{"job", 4}, {"ok", false}}}));
  // Each job's end is its last event.
  for (uint64_t job : {1, 2, 3, 4}) {
    // Finds the place of the job's last line and of its end in the common list of events. Each run
    // has logged at least "ready", so there is a line to compare with; one arriving after the end
    // would make last_log the larger number.
    std::size_t last_log = 0, done_at = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].second["job"] != job) continue;
      (events[i].first == "translate_done" ? done_at : last_log) = i;
    }
    EXPECT_LT(last_log, done_at) << job;
  }
  {
    std::lock_guard lock(t.state.mutex);
    EXPECT_TRUE(t.state.translation_pids.empty());
  }
  // Missing job key counts as null: nothing is running, nothing happens.
  ASSERT_TRUE(t.call("stop_translation", Json::object()));
  // With nothing running, the number of events must stay as it was.
  EXPECT_EQ(f.app.events().size(), events.size());
}

TEST(StopTranslation, ARunReleasedNormallyEndsWell) {
  TranslateFixture f;
  ProcessState state;
  fs::path release = f.home.path() / "release";
  ScopedEnv mode("FAKE_ENGINE_MODE", "wait");
  ScopedEnv rel("FAKE_RELEASE", release.string());
  TranslationRequest a = f.request(), b = f.request();
  a.job = 10;
  b.job = 11;
  ASSERT_TRUE(start_translation(f.app, state, a));
  ASSERT_TRUE(start_translation(f.app, state, b));
  wait_ready(f.app, 2);
  // Job 10 must have ended before the release file is written. Otherwise it could finish normally
  // and report success, and the fixed order of the two ends below would no longer hold.
  stop_translation(state, 10);
  f.app.wait_for_count("translate_done", 1);
  // Once the file exists, the waiting engine of job 11 goes on and ends by itself, which counts as
  // success, unlike a run that was stopped.
  write_text(release, "");
  auto events = f.app.wait_for_count("translate_done", 2);
  wait_for_streams();
  auto dones = payloads(events, "translate_done");
  EXPECT_EQ(dones, (std::vector<Json>{{{"job", 10}, {"ok", false}}, {{"job", 11}, {"ok", true}}}));
}

}  // namespace
}  // namespace kobarin
