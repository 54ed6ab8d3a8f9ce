#pragma once
// The settings record of a workspace and its file.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/fs.h"
#include "core/json.h"
#include "core/result.h"

namespace kobarin {

inline constexpr const char* kProductName = "Kobarin";
inline constexpr const char* kBundleId = "app.kobarin.desktop";
inline constexpr const char* kSettingsFileName = ".kobarin-config.json";
inline constexpr const char* kDefaultPluginPackage = "doujinshi-dl-gallery";

inline const std::vector<std::string> BUILT_IN_PRESETS = {"JP", "JP-DEEPSEEK", "JP-QWEN", "CN-DEEPSEEK",
                                                          "CN-QWEN"};

struct CustomPreset {
  std::string id;
  std::string lang;
  std::string label;
  std::string model;
  std::string fallback;
  bool operator==(const CustomPreset&) const = default;
};

struct KobarinConfig {
  std::string workspacePath;
  std::string systemPath;
  std::string downloaderToken;
  std::string openaiApiKey;
  std::string aiEndpoint;
  std::string customApiKey;
  std::string renameMode;
  std::string renameModel;
  std::vector<std::string> renameModels;
  std::string renameJudge;
  std::string renameRules;
  std::vector<std::string> downloaderPlugins;
  std::string translatorPreset;
  std::string cnPreset;
  std::vector<CustomPreset> customPresets;
  uint32_t downloadThreads;
  uint32_t downloadDelay;
  bool autoCbz;
  bool overwriteTranslations;
  bool verboseLogs;
  uint32_t batchSize;
  uint32_t contextSize;
  uint32_t attempts;
  std::string quality;
  int32_t fontSizeOffset;
  uint32_t fontSizeMinimum;
  bool uppercase;
  bool textOutline;
  std::string pageFormat;
  uint32_t jpgQuality;
  std::string glossary;
  uint32_t maxTokens;
  std::string reasoningEffort;
  uint32_t downloadRetry;
  bool skipIncomplete;
  uint32_t downloadTimeout;
  std::string proxy;
  std::string nameFormat;
  bool keepAwake;
  bool notifyWhenDone;
  bool autoUpdate;
  std::map<std::string, std::string> tagNames;
  bool previewOpen;
  uint32_t previewWidth;
  std::string libraryLayout;
  std::string librarySort;
  uint32_t parallelBooks;

  static KobarinConfig defaults();
  bool operator==(const KobarinConfig&) const = default;
};

// The record as JSON, keys in declared order.
Json to_json(const KobarinConfig& config);
Json to_json(const CustomPreset& preset);
// Reads a record from a JSON value: missing keys take defaults, unknown keys are ignored,
// a known key of the wrong type fails the whole read.
Result<KobarinConfig> config_from_json(const Json& value);
// Reads the settings file's text: exactly one JSON value, and a key of the record or of a
// preset that occurs twice fails the read as well.
Result<KobarinConfig> config_from_text(std::string_view text);
// The file's text: pretty-printed, no line end after the last "}".
Result<std::string> config_to_text(const KobarinConfig& config);

KobarinConfig normalize(KobarinConfig config);

fs::path config_path_for(const std::string& workspace);
// The per-user folder that holds the last-workspace pointer.
fs::path app_support_dir();
fs::path workspace_pointer_path();
std::optional<fs::path> find_config_path();
void write_workspace_pointer(const std::string& workspace);
// Reads and checks the settings file at `path`; any failure reads as none.
std::optional<KobarinConfig> read_config_file(const fs::path& path);
// Writes the settings file of `config.workspacePath`: owner-only, atomically.
Status write_config_file(const KobarinConfig& config);

// Commands.
std::optional<KobarinConfig> bootstrap();
KobarinConfig load_config();
Status save_config(const KobarinConfig& config);

}  // namespace kobarin
