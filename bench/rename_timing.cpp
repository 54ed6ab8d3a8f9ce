// Renaming, timed: judge mode against the local chat service with slow models (the models must
// run side by side), and applying a large batch of renames with editions and translations
// (planning and checking must stay cheap; each move is one rename call).
//
//   kobarin-rename-bench [books=2000] [apply|judge]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "rename/chat_service.h"
#include "rename/rename.h"
#include "support/temp.h"

using namespace kobarin;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void judge_mode() {
  test::TempDir dir;
  test::ScopedEnv tmp("TMPDIR", dir.path().string());
  // Two models agree and one differs on every book, so the judge sees all 60 of them.
  Json script = {{"models",
                  {{"a", {{"delay", 1.0}, {"echo", "A - "}}},
                   {"b", {{"delay", 1.0}, {"echo", "B - "}}},
                   {"c", {{"delay", 1.0}, {"echo", "A - "}}},
                   {"judge", {{"delay", 1.0}, {"echo", "J - "}}}}}};
  test::ChatService service(script, dir.path());
  KobarinConfig config = service.config();
  config.renameMode = "judge";
  config.renameModels = {"a", "b", "c"};
  config.renameJudge = "judge";
  std::vector<Json> books;
  for (int i = 1; i <= 60; ++i) books.push_back(Json{{"file", "Book " + std::to_string(i) + ".cbz"}});

  // The rounds the goal allows: one model's three groups, then the judge's three, each timed
  // on its own here, so the start-up cost of curl counts on both sides.
  auto start = Clock::now();
  auto one = ask(Ai::from_config(config), "a", "rules", books);
  double one_model = seconds_since(start);
  start = Clock::now();
  auto judge_alone = ask(Ai::from_config(config), "judge", "rules", books);
  double judge = seconds_since(start);

  start = Clock::now();
  auto out = suggest(config, books);
  double total = seconds_since(start);
  if (!one || !judge_alone || !out) {
    std::printf("judge mode failed\n");
    return;
  }
  std::size_t judged = 0;
  for (const auto& s : *out) judged += s.name.starts_with("J - ");
  std::printf("judge mode, 3 models + judge, 60 books, 1 s per reply: %.2f s; one model's batches %.2f s + the "
              "judge's %.2f s + 0.5 s = %.2f s allowed; %zu of 60 books judged\n",
              total, one_model, judge, one_model + judge + 0.5, judged);
}

void apply_batch(int count) {
  test::TempDir dir;
  RenameFolders folders{dir / "library", dir / "translated", dir / "system/jobs"};
  fs::create_directories(folders.library);
  fs::create_directories(folders.translated);
  fs::create_directories(folders.jobs);
  std::vector<RenamePair> pairs;
  for (int i = 0; i < count; ++i) {
    std::string base = "Circle " + std::to_string(i) + " (Artist) - Title " + std::to_string(i);
    std::ofstream(folders.library / (base + " [JP].cbz")) << i;
    if (i % 2 == 0) std::ofstream(folders.library / (base + " [CN].cbz")) << i;
    std::ofstream(folders.translated / (base + " [EN (AI)].cbz")) << i;
    pairs.push_back({base + " [JP].cbz", "Artist " + std::to_string(i) + " - Title " + std::to_string(i) + " [JP].cbz"});
  }

  Clock::time_point first_move;
  bool moved = false;
  auto start = Clock::now();
  auto done = rename_books(folders, pairs, true, [&](std::size_t, const fs::path&, const fs::path&) {
    if (!moved) first_move = Clock::now();
    moved = true;
  });
  auto end = Clock::now();
  if (!done) {
    std::printf("apply failed: %s\n", done.error().c_str());
    return;
  }
  double planning = std::chrono::duration<double, std::milli>(first_move - start).count();
  double moves = std::chrono::duration<double, std::milli>(end - first_move).count();
  std::printf("apply_renames, %d requests with editions and translations: %zu moves; plan + check %.1f ms (goal < 200 ms), "
              "moves %.1f ms (%.1f us each)\n",
              count, done->size(), planning, moves, 1000.0 * moves / static_cast<double>(done->size()));
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  std::string only = argc > 2 ? argv[2] : "";
  if (only != "judge") apply_batch(count);
  if (only != "apply") judge_mode();
}
