// The engine writes a translation under the name the library scan looks for it by: the Python
// copy of the rule and the native one must give the same name for every book name.

#include <gtest/gtest.h>

#include "core/json.h"
#include "library/lang.h"
#include "proc/proc.h"

namespace kobarin {
namespace {

constexpr const char* kRule =
    "import json, sys\n"
    "sys.path.insert(0, sys.argv[1])\n"
    "from mit_hooks.books import translated_name\n"
    "print(json.dumps([translated_name(n) for n in json.load(sys.stdin)], ensure_ascii=False))\n";

TEST(EngineTranslatedName, PythonRuleMatchesTheLibrarysRule) {
  const std::vector<std::string> names = {
      "Title [JP].cbz", "Title [CN] [JP].cbz", "[JP] Title [JP].CBZ", "Title [jp].cbz", "Title [KR].cbz",
      "Title.Cbz", "Title", "Title [CN].cbz", "Title [CN][CN].cbz", "[JP][JP][JP]", ".cbz", "cbz", "a.cbz.cbz",
      "Title [EN (AI)].cbz", "Title [JP] .cbz ", "漫画 [JP].cbz", "Ünïcödé [CN].CBZ", "[JP", "Title [JP]].cbz", "",
  };
  SpawnOptions o;
  o.argv = {"/usr/bin/python3", "-c", kRule, KOBARIN_ENGINE_DIR};
  o.in = Stdio::Pipe;
  o.env = {{"PYTHONDONTWRITEBYTECODE", "1"}};
  auto run = run_and_collect(o, to_compact_json(Json(names)));
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(exited_successfully(run->status)) << run->err;
  auto got = parse_json_strict(run->out);
  ASSERT_TRUE(got) << run->out;
  ASSERT_EQ(got->size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ((*got)[i].get<std::string>(), translated_name(names[i])) << "for \"" << names[i] << "\"";
}

}  // namespace
}  // namespace kobarin
