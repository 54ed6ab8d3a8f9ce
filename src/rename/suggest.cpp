#include <algorithm>
#include <thread>

#include "core/text.h"
#include "core/workspace.h"
#include "library/comicinfo.h"
#include "rename/rename.h"

namespace kobarin {

namespace {

using Names = std::vector<std::optional<std::string>>;

// Every model at once, each on a thread of its own: the round costs the slowest model, not
// the sum of them.
std::vector<Result<Names>> ask_all(const Ai& ai, const std::vector<std::string>& models, const std::string& system,
                                   const std::vector<Json>& books) {
  std::vector<Result<Names>> results(models.size(), Result<Names>(fail("A model request crashed.")));
  std::vector<std::thread> threads;
  threads.reserve(models.size());
  for (std::size_t i = 0; i < models.size(); ++i) {
    try {
      threads.emplace_back([&, i] {
        try {
          results[i] = ask(ai, models[i], system, books);
        } catch (...) {
          results[i] = fail("A model request crashed.");
        }
      });
    } catch (const std::exception& e) {
      results[i] = fail(std::string("Couldn't start a model request: ") + e.what());
    }
  }
  for (auto& t : threads) t.join();
  return results;
}

Suggestion tally(const std::vector<const Names*>& answers, std::size_t asked, std::size_t book) {
  std::vector<std::pair<std::string, std::size_t>> counts;
  std::size_t answered = 0;
  for (const Names* names : answers) {
    const auto& name = (*names)[book];
    if (!name) continue;
    ++answered;
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == *name; });
    if (it == counts.end()) counts.emplace_back(*name, 1);
    else ++it->second;
  }
  std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  Suggestion s;
  if (!counts.empty()) s.name = counts.front().first;
  for (std::size_t i = 1; i < counts.size(); ++i) s.alts.push_back(counts[i].first);
  s.check = counts.size() > 1;
  // A model that failed or left the book out doesn't count as agreeing.
  s.asked = asked;
  s.answered = answered;
  return s;
}

Result<std::vector<Suggestion>> suggest_with_judge(const Ai& ai, const KobarinConfig& config,
                                                   const std::string& system, const std::vector<Json>& books) {
  std::vector<std::string> models;
  for (const auto& m : config.renameModels)
    if (!trim_unicode(m).empty()) models.push_back(m);
  if (models.empty()) return fail("No model suggestions set in Settings → Rename.");

  auto results = ask_all(ai, models, system, books);
  std::vector<const Names*> answers;
  for (const auto& r : results)
    if (r) answers.push_back(&*r);
  if (answers.empty()) return results.front().take_error();

  std::vector<Suggestion> out;
  out.reserve(books.size());
  std::vector<std::size_t> disputed;
  for (std::size_t b = 0; b < books.size(); ++b) {
    out.push_back(tally(answers, models.size(), b));
    if (out.back().check) disputed.push_back(b);
  }
  if (disputed.empty()) return out;

  std::vector<Json> judge_books;
  judge_books.reserve(disputed.size());
  for (std::size_t b : disputed) {
    Json book = books[b];
    Json suggestions = Json::array({out[b].name});
    for (const auto& alt : out[b].alts) suggestions.push_back(alt);
    book["suggestions"] = std::move(suggestions);
    judge_books.push_back(std::move(book));
  }
  // The judge only breaks ties of names the models already made; without it the tally stands.
  auto judged = ask(ai, config.renameJudge, rename_system_text(config, kJudgeText), judge_books);
  if (!judged) return out;
  for (std::size_t k = 0; k < disputed.size(); ++k) {
    const auto& choice = (*judged)[k];
    if (!choice) continue;
    Suggestion& s = out[disputed[k]];
    std::vector<std::string> alts;
    if (s.name != *choice) alts.push_back(s.name);
    for (auto& alt : s.alts)
      if (alt != *choice) alts.push_back(std::move(alt));
    s.name = *choice;
    s.alts = std::move(alts);
  }
  return out;
}

}  // namespace

Result<std::vector<Suggestion>> suggest(const KobarinConfig& config, const std::vector<Json>& books) {
  Ai ai = Ai::from_config(config);
  if (ai.base == kDefaultAiBase && ai.key.empty()) return fail("Add your OpenRouter key in Settings → AI.");
  std::string system = rename_system_text(config, kReplyContract);
  if (config.renameMode == "judge") return suggest_with_judge(ai, config, system, books);

  auto names = ask(ai, config.renameModel, system, books);
  if (!names) return names.take_error();
  std::vector<Suggestion> out;
  out.reserve(names->size());
  for (auto& n : *names) out.push_back(Suggestion{n.value_or(""), {}, false, 1, n ? 1u : 0u});
  return out;
}

Result<Json> get_rename_suggestions(const std::string& workspace, const std::vector<std::string>& files,
                                    const KobarinConfig& config) {
  fs::path library = fs::path(expand_home(workspace)) / "library";
  std::vector<Json> books;
  books.reserve(files.size());
  for (const auto& file : files) {
    auto path = join_checked(library, file);
    if (!path) return path.take_error();
    books.push_back(book_info(*path, true));
  }
  auto suggestions = suggest(config, books);
  if (!suggestions) return suggestions.take_error();
  Json rows = Json::array();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Suggestion& s = (*suggestions)[i];
    rows.push_back(Json{{"alts", s.alts},
                        {"answered", s.answered},
                        {"asked", s.asked},
                        {"check", s.check},
                        {"original", files[i]},
                        {"suggested", s.name.empty() ? std::string() : s.name + ".cbz"}});
  }
  return rows;
}

Result<std::vector<std::string>> ai_models(const KobarinConfig& config) { return Ai::from_config(config).models(); }

}  // namespace kobarin
