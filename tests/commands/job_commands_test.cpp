/*
 * Checks the registered job commands in two ways: the mode each one has in the table, and the
 * first argument it complains about. Harness fills a table with register_all_commands and calls it
 * directly, so errors arrive as Result values and not as printed envelopes. The closing calls show
 * what the commands answer when there is nothing to list, load or stop.
 */
#include <gtest/gtest.h>

#include "support/command_table.h"
#include "support/temp.h"

namespace kobarin {
namespace {

struct Harness : test::TableHarness {
  Harness() { register_all_commands(table); }
  // The table answers an empty optional for an unknown name, and this dereferences it unchecked,
  // so `name` must be a registered command. The payload must be valid JSON.
  Result<Json> call(const std::string& name, const char* payload) { return *table.call(name, Json::parse(payload)); }
};

TEST(JobCommands, LongWorkStaysOffTheWindowsThread) {
  Harness h;
  // Seven of the ten are Sync, the start commands included; only the token, folder list and
  // packaging commands are given another mode.
  const std::pair<const char*, Mode> modes[] = {
      {"start_download", Mode::Sync},          {"stop_download", Mode::Sync},
      {"install_plugins", Mode::Sync},         {"save_downloader_token", Mode::AsyncBlocking},
      {"list_download_folders", Mode::Background}, {"package_downloads", Mode::Serial},
      {"start_translation", Mode::Sync},       {"stop_translation", Mode::Sync},
      {"load_jobs", Mode::Sync},               {"save_jobs", Mode::Sync},
  };
  for (const auto& [name, mode] : modes) {
    const Command* c = h.table.find(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->mode, mode) << name;
  }
}

TEST(JobCommands, ArgumentsDecodedInOrder) {
  test::TempHome home;
  Harness h;
  struct Case {
    const char* command;
    const char* payload;
    const char* error;
  };
  // Payloads are cut short on purpose. The first also lacks `delay` and later keys, yet the error
  // names `threads`, since decoding stops at the first problem. The third supplies everything up
  // to `nameFormat`, which makes `keepAwake` the next key to be missed.
  const Case cases[] = {
      {"start_download", R"({"workspace":"~/w","ids":["1"],"threads":-1})",
       "invalid args `threads` for command `start_download`: invalid value: integer `-1`, expected u32"},
      {"start_download", R"({"workspace":"~/w","ids":[1]})",
       "invalid args `ids` for command `start_download`: invalid type: integer `1`, expected a string"},
      {"start_download",
       R"({"workspace":"~/w","ids":["1"],"threads":1,"delay":0,"autoCbz":false,"retry":0,"exitOnFail":false,"timeout":0,"proxy":"","nameFormat":""})",
       "command start_download missing required key keepAwake"},
      {"save_jobs", R"({"workspace":"~/w"})", "command save_jobs missing required key data"},
      {"stop_translation", R"({"job":"7"})",
       "invalid args `job` for command `stop_translation`: invalid type: string \"7\", expected u64"},
      {"start_translation", R"({"workspace":"~/w","files":[],"force":false,"verbose":false,"preset":"","apiKey":"","endpoint":""})",
       "command start_translation missing required key opts"},
  };
  for (const auto& c : cases) {
    auto r = h.call(c.command, c.payload);
    ASSERT_FALSE(r) << c.command << " " << c.payload;
    EXPECT_EQ(r.error(), c.error) << c.payload;
  }
  // No call above got past its arguments, so no workspace or job exists yet: the answers are an
  // empty list, an empty string and null.
  EXPECT_EQ(*h.call("list_download_folders", R"({"workspace":"~/w"})"), Json::array());
  EXPECT_EQ(*h.call("load_jobs", R"({"workspace":"~/w"})"), "");
  EXPECT_EQ(*h.call("stop_download", "{}"), nullptr);
}

}  // namespace
}  // namespace kobarin
