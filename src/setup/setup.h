#pragma once
// Installing the workspace's components, telling which are there, the diagnostic report
// and the small system services (notifications, keep-awake, memory, opening folders).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "core/fs.h"
#include "core/json.h"
#include "core/result.h"

namespace kobarin {

class App;

// Component set-up ------------------------------------------------------------------------

struct SetupStatus {
  bool python = false;
  bool translator = false;
  bool downloader = false;
  std::optional<std::string> mitCommit;
  bool outdated = false;
  bool operator==(const SetupStatus&) const = default;
};
Json to_json(const SetupStatus& status);

// Where the portable Python comes from and the digest it must have. Built in per platform;
// KOBARIN_RUNTIME_URL and KOBARIN_RUNTIME_SHA256, when both are set, replace the pair
// (a local mirror, or a file:// archive for tests).
struct RuntimeSource {
  std::string url;
  std::string sha256;
};
RuntimeSource runtime_source();

// The fixed shell text of the set-up run. It receives everything as positional arguments:
// system folder, runtime address, digest, then the engine's command line.
extern const char* const kSetupScript;

// A package requirement as pip is given it: a name, optionally extras in brackets and
// version clauses (`name[extra]>=1.0,<2`). Anything pip could read as an option, a path or
// an address is refused.
Status check_package_spec(std::string_view spec);
Status check_package_specs(const std::vector<std::string>& specs);

// pip's full command line for installing the downloader and `plugins` under `python`: the
// packages after "--", so none of them can be read as an option; each is checked first.
Result<std::vector<std::string>> pip_install_args(const fs::path& python, const std::vector<std::string>& plugins);

// The argument list after the program for setup_workspace's /bin/sh.
std::vector<std::string> setup_arguments(const fs::path& system, const RuntimeSource& runtime,
                                         const fs::path& setup_program, const std::string& workspace,
                                         const std::vector<std::string>& plugins);

Status setup_workspace(App& app, const std::string& workspace, const std::vector<std::string>& plugins);
SetupStatus check_setup(const App& app, const std::string& workspace);

// The commit named by the set-up program's `MIT_COMMIT = "..."` line.
std::optional<std::string> expected_mit_commit(std::string_view setup_program);

// Copies the tree of `from` into `to` (created with its parents); the first error ends it.
Status copy_dir(const fs::path& from, const fs::path& to);

// Diagnostic report ----------------------------------------------------------------------

std::string diagnostic_report(const App& app, const std::string& workspace);

// Every occurrence of each key, of its trimmed form and of both as they appear inside a
// JSON string, replaced by "[redacted]"; longer needles first, so no piece of a key that
// contains another one survives.
std::string redact_keys(std::string text, const std::vector<std::string>& keys);
// The user-info of every address in `text` ("https://user:key@host/" becomes
// "https://[redacted]@host/"): a proxy's password or a key written into the AI endpoint.
std::string redact_user_info(std::string_view text);
// What the addresses in `text` carry as user-info: the whole of it and, when it holds a ":",
// the password after it (percent-decoded too), so that a log line that quotes them alone
// loses them as well. Pieces shorter than 4 characters are left to the addresses (as needles
// they would take every such piece of the report with them).
std::vector<std::string> user_info_secrets(std::string_view text);
// The last `count` lines of `text` joined by line feeds (a CR before an LF dropped).
std::string last_lines(std::string_view text, std::size_t count);
// Regular files (links to them count) in `dir` whose names are UTF-8 and start with
// `prefix`: the `count` greatest paths, greatest first.
std::vector<fs::path> newest_logs(const fs::path& dir, std::string_view prefix, std::size_t count);

// System services --------------------------------------------------------------------------

void notify(const std::string& title, const std::string& body);
void keep_awake_while(pid_t pid);
// Installed memory in whole GiB; 8 when the system doesn't tell.
uint64_t system_memory_gb();
void open_in_finder(const fs::path& path);
void open_logs_dir(const std::string& workspace);
void open_system_dir(const std::string& workspace);
void open_library_dir(const std::string& workspace);
void open_translated_dir(const std::string& workspace);

}  // namespace kobarin
