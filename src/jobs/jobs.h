#pragma once
// The jobs the interface queues: downloader runs and plug-in installs, the site key check,
// packing downloaded folders into books, translation runs and the saved job list.
//
// Each function that starts an outside program answers once the program has started; its
// lines and its end reach the interface as events. The argument lists are built by pure
// functions beside them, so what each program is given is tested without running it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fs.h"
#include "core/json.h"
#include "core/result.h"
#include "proc/process_state.h"

namespace kobarin {

class App;

// Downloads --------------------------------------------------------------------------------

struct DownloadOptions {
  std::vector<std::string> ids;
  uint32_t threads = 0;
  uint32_t delay = 0;
  bool autoCbz = false;
  uint32_t retry = 0;
  bool exitOnFail = false;
  uint32_t timeout = 0;
  std::string proxy;
  std::string nameFormat;
  bool keepAwake = false;
};

// A gallery id is digits only, so no id can be read as one of the downloader's options.
Status check_gallery_ids(const std::vector<std::string>& ids);
// The downloader's arguments after the program, in the order it is given them.
std::vector<std::string> download_arguments(const DownloadOptions& options, const fs::path& output);

Status start_download(App& app, ProcessState& state, const std::string& workspace, const DownloadOptions& options);
void stop_download(ProcessState& state);
Status install_plugins(App& app, const std::string& workspace, const std::vector<std::string>& plugins);

// The site key ----------------------------------------------------------------------------

// The downloader's own settings file, which it reads at every run (the site key, the proxy),
// found where the downloader looks for it: from HOME and XDG_DATA_HOME.
fs::path downloader_settings_file();
// Sets members of that file and keeps the others. The file is the user's alone (0600) and so
// is a folder made for it: it holds the site key, and a proxy address may hold a password.
// Neither is ever given on a command line, which every account can read.
Status store_downloader_settings(const std::vector<std::pair<std::string, std::string>>& values);
// A proxy address with a line break or another control character would be read as more than
// an address: refused.
Status check_proxy(std::string_view proxy);

// The gallery site's user endpoint, which answers with the account of the key it is sent.
std::string site_user_api();
// Points the key check at another user endpoint (the window tests' local site); called once at
// start-up, in test mode only, before any command runs.
void use_site_user_api(std::string url);
// curl's arguments after the program: the key, and the proxy, come on standard input.
std::vector<std::string> key_check_arguments(const std::string& user_api);
// What curl reads on standard input: its own config lines for the key's header and, when
// `proxy` isn't blank, the proxy.
std::string key_check_config(const std::string& key, const std::string& proxy);
// What curl printed (the body, a line feed, the status code) and its standard error, read
// as the account name or the sentence for the user.
Result<std::string> read_key_check_reply(std::string_view out, std::string_view err);

// Hands the key to the downloader, then asks the site whose account it is.
Result<std::string> save_downloader_token(const std::string& workspace, const std::string& token,
                                          const std::string& proxy);
// The same against another user endpoint (a local server in tests).
Result<std::string> save_downloader_token_at(const std::string& workspace, const std::string& token,
                                             const std::string& proxy, const std::string& user_api);

// Packaging ----------------------------------------------------------------------------------

// Download folders of the workspace that have no book in `library` yet, in byte order.
// Folders the download recorded in `state` is still writing are not among them.
Result<std::vector<std::string>> list_download_folders(const std::string& workspace, ProcessState& state);
Result<std::vector<std::string>> list_download_folders(const std::string& workspace);
// Packs each of them into `library/<folder>.cbz`; the names of the books it made, in order.
// A folder the running download writes is left for later; when that leaves nothing to pack,
// the answer says so.
Result<std::vector<std::string>> package_downloads(const std::string& workspace, ProcessState& state);
Result<std::vector<std::string>> package_downloads(const std::string& workspace);

// Translation runs ------------------------------------------------------------------------

struct TranslationRequest {
  std::string workspace;
  std::vector<std::string> files;
  bool force = false;
  bool verbose = false;
  std::string preset;
  std::string apiKey;
  std::string endpoint;
  Json opts;
  bool keepAwake = false;
  uint64_t job = 0;
};

// "JP-DEEPSEEK" -> "production[JP]-deepseek.json", "JP" -> "production[JP].json".
std::string preset_file_name(std::string_view preset);

struct EngineCommand {
  std::vector<std::string> argv;
  fs::path cwd;
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
};
// Everything the engine is started with. Fails without a translator environment, and for a
// book name that isn't a plain file name.
Result<EngineCommand> translation_command(const App& app, const TranslationRequest& request);

Status start_translation(App& app, ProcessState& state, const TranslationRequest& request);
// One job's run, or every run when `job` is none.
void stop_translation(ProcessState& state, std::optional<uint64_t> job);

// The job list --------------------------------------------------------------------------------

inline constexpr const char* kJobsFileName = ".kobarin-jobs.json";

inline constexpr const char* kJobsChangedElsewhere =
    "Another Kobarin window changed this workspace's job list. Open the workspace again to see it.";

// The stored text, or an empty text when there is none or it isn't UTF-8.
std::string load_jobs(const std::string& workspace);
// Replaces the file whole: a reader sees the old list or the new one. Refused when the file
// is no longer what this copy of the application last read or wrote there, so two copies on
// one workspace never save over each other's queue.
Status save_jobs(const std::string& workspace, const std::string& data);

}  // namespace kobarin
