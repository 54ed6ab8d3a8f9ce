#include <csignal>

#include "core/ai.h"
#include "core/app.h"
#include "core/paths.h"
#include "core/workspace.h"
#include "jobs/jobs.h"
#include "library/lang.h"
#include "proc/proc.h"
#include "setup/setup.h"

namespace kobarin {

namespace {

Json log_payload(uint64_t job, const std::string& line) {
  Json p = Json::object();
  p["job"] = job;
  p["line"] = line;
  return p;
}

Json done_payload(uint64_t job, bool ok) {
  Json p = Json::object();
  p["job"] = job;
  p["ok"] = ok;
  return p;
}

}  // namespace

std::string preset_file_name(std::string_view preset) {
  auto hyphen = preset.find('-');
  if (hyphen == std::string_view::npos) return "production[" + std::string(preset) + "].json";
  return "production[" + std::string(preset.substr(0, hyphen)) + "]-" + to_lower_full(preset.substr(hyphen + 1)) +
         ".json";
}

Result<EngineCommand> translation_command(const App& app, const TranslationRequest& r) {
  std::string ws = expand_home(r.workspace);
  fs::path python = translator_python(ws);
  if (python == "python3")
    return fail("Translator Python (venv-translator) not found. Run Setup in Settings; it needs Python 3.10 installed.");
  fs::path script = engine_file(ws, app, "batch_translate.py");
  fs::path project = engine_file(ws, app, "manga-image-translator");
  fs::path presets = engine_file(ws, app, "config");
  fs::path input = fs::path(ws) / "library";
  fs::path output = fs::path(ws) / "translated";

  EngineCommand c;
  c.argv = {python.string(), script.string()};
  if (r.force) c.argv.push_back("--force");
  if (r.verbose) c.argv.push_back("--verbose");
  if (!r.preset.empty()) {
    // A preset id is only ever part of one file name inside the preset folder; one that
    // would name anything else names no preset.
    auto file = join_checked(presets, preset_file_name(r.preset));
    if (file && path_exists(*file)) {
      c.argv.push_back("--config");
      c.argv.push_back(file->string());
    }
  }
  if (r.files.size() == 1) {
    auto book = join_checked(input, r.files.front());
    if (!book) return book.take_error();
    c.argv.push_back("--file");
    c.argv.push_back(book->string());
  }

  c.cwd = project;
  c.env = {{"MIT_INPUT_DIR", input.string()},
           {"MIT_OUTPUT_DIR", output.string()},
           {"MIT_WORK_DIR", (system_dir(ws) / "jobs").string()},
           {"MIT_PROJECT_ROOT", project.string()}};
  KobarinConfig config = KobarinConfig::defaults();
  config.aiEndpoint = r.endpoint;
  config.openaiApiKey = r.apiKey;
  config.customApiKey = r.apiKey;
  Ai ai = Ai::from_config(config);
  // The engine knows the default service's address and finds no key of ours there: hand it
  // nothing, so it doesn't try a key that isn't there.
  if (!(ai.base == kDefaultAiBase && r.apiKey.empty())) {
    c.env.push_back({"OPENAI_API_KEY", r.apiKey.empty() ? std::string("none") : r.apiKey});
    c.env.push_back({"OPENAI_API_BASE", ai.base});
  }
  c.env.push_back({"MIT_TRANSLATE_OPTS", to_compact_json(sorted(r.opts))});
  return c;
}

Status start_translation(App& app, ProcessState& state, const TranslationRequest& r) {
  auto command = translation_command(app, r);
  if (!command) return command.take_error();
  std::error_code ec;
  fs::create_directories(fs::path(expand_home(r.workspace)) / "translated", ec);

  SpawnOptions o;
  o.argv = std::move(command->argv);
  o.cwd = std::move(command->cwd);
  o.env = std::move(command->env);
  o.own_group = true;
  auto child = spawn(o);
  if (!child) return fail("Failed to start translation: " + child.error());
  pid_t pid = child->pid();
  const uint64_t job = r.job;
  {
    std::lock_guard lock(state.mutex);
    state.translation_pids[job] = pid;
  }
  if (r.keepAwake) keep_awake_while(pid);

  StreamHandlers h;
  h.on_line = [&app, job](const std::string& line, bool from_stderr) {
    app.emit("translate_log", log_payload(job, from_stderr ? "[stderr] " + line : line));
  };
  h.on_exited = [&state, job](pid_t exited) {
    std::lock_guard lock(state.mutex);
    // A newer run started under the same job id keeps its entry, and stays stoppable.
    auto it = state.translation_pids.find(job);
    if (it != state.translation_pids.end() && it->second == exited) state.translation_pids.erase(it);
  };
  h.on_done = [&app, job](bool ok) { app.emit("translate_done", done_payload(job, ok)); };
  // A progress record that lists the pages kept untranslated grows with the book; cut, it
  // would be unreadable, so records get room for some thousands of page names.
  h.limits.long_prefix = "@@PROGRESS ";
  h.limits.long_max = 64u << 10;
  if (!stream_child(std::move(*child), std::move(h))) {
    try {
      app.emit("translate_done", done_payload(job, false));
    } catch (...) {
    }
  }
  return {};
}

void stop_translation(ProcessState& state, std::optional<uint64_t> job) {
  signal_translations(state, job, SIGTERM);
}

}  // namespace kobarin
