/*
 * Registers the commands that start and stop downloads and translations, install plugins, and keep
 * the saved job list. The wrappers turn named arguments into option structs or plain values and
 * pass on the App and the ProcessState where the job functions need them; that state is what a
 * start and its later stop have in common. Starting and stopping are Sync, so a stop doesn't have
 * to wait behind queued work. Packaging downloads goes through the serial lane instead.
 */
#include "commands/table.h"
#include "jobs/jobs.h"

namespace kobarin {

void register_job_commands(CommandTable& table) {
  table.add("start_download", Mode::Sync, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    // The struct is filled while the arguments are still being checked, so after a bad one it
    // holds defaults from there on. It must not be used before the failed() check below.
    DownloadOptions o;
    o.ids = c.args.get<std::vector<std::string>>("ids");
    o.threads = c.args.get<uint32_t>("threads");
    o.delay = c.args.get<uint32_t>("delay");
    o.autoCbz = c.args.get<bool>("autoCbz");
    o.retry = c.args.get<uint32_t>("retry");
    o.exitOnFail = c.args.get<bool>("exitOnFail");
    o.timeout = c.args.get<uint32_t>("timeout");
    o.proxy = c.args.get<std::string>("proxy");
    o.nameFormat = c.args.get<std::string>("nameFormat");
    o.keepAwake = c.args.get<bool>("keepAwake");
    if (c.args.failed()) return c.args.error();
    // This runs on the caller's thread until start_download returns, so time spent in there holds
    // that thread up.
    return to_answer(start_download(c.app, c.state, workspace, o));
  });
  // Takes no arguments, so there is no failure to check, and the answer is null as soon as
  // stop_download returns.
  table.add("stop_download", Mode::Sync, [](Call& c) -> Result<Json> {
    stop_download(c.state);
    return ok_null();
  });
  table.add("install_plugins", Mode::Sync, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    auto plugins = c.args.get<std::vector<std::string>>("plugins");
    if (c.args.failed()) return c.args.error();
    return to_answer(install_plugins(c.app, workspace, plugins));
  });
  // Waits for two programs, curl for up to 20 seconds: a thread of the blocking pool.
  table.add("save_downloader_token", Mode::AsyncBlocking, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    auto token = c.args.get<std::string>("token");
    auto proxy = c.args.get<std::string>("proxy");
    if (c.args.failed()) return c.args.error();
    return to_answer(save_downloader_token(workspace, token, proxy));
  });

  // Background rather than Serial: the listing can run beside a command on the lane, so what it
  // reports may change while books are being moved.
  table.add("list_download_folders", Mode::Background, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    if (c.args.failed()) return c.args.error();
    return to_answer(list_download_folders(workspace, c.state));
  });
  // Takes its turn on the serial lane and holds the workspace's lock, so it doesn't overlap an
  // import or a rename there.
  table.add("package_downloads", Mode::Serial, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    if (c.args.failed()) return c.args.error();
    return to_answer(package_downloads(workspace, c.state));
  });

  table.add("start_translation", Mode::Sync, [](Call& c) -> Result<Json> {
    TranslationRequest r;
    r.workspace = c.args.get<std::string>("workspace");
    r.files = c.args.get<std::vector<std::string>>("files");
    r.force = c.args.get<bool>("force");
    r.verbose = c.args.get<bool>("verbose");
    r.preset = c.args.get<std::string>("preset");
    r.apiKey = c.args.get<std::string>("apiKey");
    r.endpoint = c.args.get<std::string>("endpoint");
    // Kept as raw JSON: the settings inside aren't checked here, so a wrong one gets past the
    // failed() check and is for start_translation to deal with.
    r.opts = c.args.get<Json>("opts");
    r.keepAwake = c.args.get<bool>("keepAwake");
    // The number comes from the caller, and stop_translation reads the same key at the same width
    // to name a job.
    r.job = c.args.get<uint64_t>("job");
    if (c.args.failed()) return c.args.error();
    return to_answer(start_translation(c.app, c.state, r));
  });
  table.add("stop_translation", Mode::Sync, [](Call& c) -> Result<Json> {
    // Passed on as an optional, so stop_translation can tell a call that names no job from one
    // that names job 0.
    auto job = c.args.get<std::optional<uint64_t>>("job");
    if (c.args.failed()) return c.args.error();
    stop_translation(c.state, job);
    return ok_null();
  });
  table.add("load_jobs", Mode::Sync, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    if (c.args.failed()) return c.args.error();
    return Json(load_jobs(workspace));
  });
  table.add("save_jobs", Mode::Sync, [](Call& c) -> Result<Json> {
    auto workspace = c.args.get<std::string>("workspace");
    // The list travels as text and isn't parsed here, so a JSON array or object has to be sent as
    // a string.
    auto data = c.args.get<std::string>("data");
    if (c.args.failed()) return c.args.error();
    return to_answer(save_jobs(workspace, data));
  });
}

}  // namespace kobarin
