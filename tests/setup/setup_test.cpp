#include "setup/setup.h"

#include <gtest/gtest.h>

#include "core/workspace.h"
#include "fixture.h"

namespace kobarin {
namespace {

using test::EngineApp;
using test::Installed;
using test::invoke;
using test::Runtime;
using test::ScopedEnv;
using test::slurp;
using test::TempDir;
using test::TempHome;
using test::write_text;

using Events = std::vector<std::pair<std::string, Json>>;

// Keeps the setup_log payloads in the order they came and skips other events such as setup_done.
// Each such payload has to be a JSON string, since it is converted on the way into the vector.
std::vector<std::string> log_lines(const Events& events) {
  std::vector<std::string> out;
  for (const auto& [name, payload] : events)
    if (name == "setup_log") out.push_back(payload);
  return out;
}

TEST(SetupWorkspace, InstallsThenRepairsWithoutRefetching) {
  TempHome home;
  Installed app;
  Runtime runtime;
  ScopedEnv url("KOBARIN_RUNTIME_URL", runtime.url());
  ScopedEnv sum("KOBARIN_RUNTIME_SHA256", runtime.sha256);
  // Text that a shell would act on if it were ever pasted into the script.
  std::string ws = (home.path() / "w $(touch pwned) 'q\" `x`").string();
  fs::path sys = fs::path(ws) / "system";

  auto first = invoke(app.invoke, "setup_workspace", {{"workspace", ws}, {"plugins", {"plug-a", "plug_b[x]>=1.0"}}});
  EXPECT_EQ(first.answer, Json({{"ok", nullptr}}));
  ASSERT_FALSE(first.events.empty());
  EXPECT_EQ(first.events.back(), (std::pair<std::string, Json>{"setup_done", true}));
  // Each comparison adds 0 or 1, so this counts the setup_done events. Together with the check on
  // the last event it shows that the run reports its end once, after all its log lines.
  int dones = 0;
  for (const auto& e : first.events) dones += e.first == "setup_done";
  EXPECT_EQ(dones, 1);
  auto lines = log_lines(first.events);
  std::vector<std::string> expected = {
      "[SETUP] Downloading portable Python...",
      "[SETUP] Python ready.",
      "engine args: --workspace " + ws + " --system " + sys.string() + " --plugins plug-a plug_b[x]>=1.0",
      "[stderr] installing",
      "done",
  };
  // Output and error lines of the engine may interleave differently from run to run, so both lists
  // are sorted. The comparison still catches a missing, extra or repeated line.
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(path_exists(sys / "python" / "bin" / "python3"));
  // The digest is left beside the unpacked runtime. The second run below relies on it to skip the
  // download.
  EXPECT_EQ(slurp(sys / "python" / ".pinned-sha256"), runtime.sha256 + "\n");
  EXPECT_FALSE(path_exists(sys / "python.tar.gz"));
  // Had a shell expanded the `$(touch pwned)` in the path, the file would appear in that shell's
  // working folder, so both likely places are looked at.
  EXPECT_FALSE(path_exists(home.path() / "pwned"));
  EXPECT_FALSE(path_exists(fs::current_path() / "pwned"));

  // The runtime is in place with its digest: straight to the engine, no plug-ins flag.
  auto again = invoke(app.invoke, "setup_workspace", {{"workspace", ws}, {"plugins", Json::array()}});
  EXPECT_EQ(again.events.back(), (std::pair<std::string, Json>{"setup_done", true}));
  for (const auto& line : log_lines(again.events)) EXPECT_FALSE(line.starts_with("[SETUP]")) << line;
  auto again_lines = log_lines(again.events);
  // With an empty plug-in list the arguments must end after the system path. The whole line is
  // compared, so a bare `--plugins` at its end would fail here.
  EXPECT_NE(std::find(again_lines.begin(), again_lines.end(),
                      "engine args: --workspace " + ws + " --system " + sys.string()),
            again_lines.end());

  // The engine's own failure is the run's failure.
  ScopedEnv status("FAKE_SETUP_STATUS", "3");
  auto failing = invoke(app.invoke, "setup_workspace", {{"workspace", ws}, {"plugins", Json::array()}});
  EXPECT_EQ(failing.events.back(), (std::pair<std::string, Json>{"setup_done", false}));
}

TEST(SetupWorkspace, DigestMismatchStopsTheRun) {
  TempHome home;
  Installed app;
  Runtime runtime;
  ScopedEnv url("KOBARIN_RUNTIME_URL", runtime.url());
  // This has the length and the digits of a real digest, so the run gets as far as the download
  // and stops at the comparison.
  ScopedEnv sum("KOBARIN_RUNTIME_SHA256", std::string(64, 'a'));
  fs::path sys = home.path() / "w" / "system";
  auto r = invoke(app.invoke, "setup_workspace", {{"workspace", "~/w"}, {"plugins", Json::array()}});
  // The answer is still ok, because the mismatch is found after the run has started. The page
  // learns of it from the log and from setup_done being false.
  EXPECT_EQ(r.answer, Json({{"ok", nullptr}}));
  EXPECT_EQ(log_lines(r.events),
            (std::vector<std::string>{"[SETUP] Downloading portable Python...",
                                      "[SETUP] ERROR: Python download checksum mismatch"}));
  EXPECT_EQ(r.events.back(), (std::pair<std::string, Json>{"setup_done", false}));
  // Neither the rejected archive nor an unpacked runtime may stay, or a later run could take them
  // for a finished download.
  EXPECT_FALSE(path_exists(sys / "python.tar.gz"));
  EXPECT_FALSE(path_exists(sys / "python"));
}

TEST(RuntimeSource, BuiltInPairNamesThisPlatformsBuildAndOverridesNeedBoth) {
#if defined(__APPLE__) && defined(__aarch64__)
  const std::string triple = "-aarch64-apple-darwin-";
#elif defined(__APPLE__)
  const std::string triple = "-x86_64-apple-darwin-";
#elif defined(__aarch64__)
  const std::string triple = "-aarch64-unknown-linux-gnu-";
#else
  const std::string triple = "-x86_64-unknown-linux-gnu-";
#endif
  // The empty name matches neither variable, so the first pass sets no override and the other two
  // set one each. In all three the built-in pair must come back whole: a custom address with the
  // built-in digest, or the reverse, could not match.
  for (const char* only : {"", "KOBARIN_RUNTIME_URL", "KOBARIN_RUNTIME_SHA256"}) {
    SCOPED_TRACE(only);
    ScopedEnv url("KOBARIN_RUNTIME_URL", std::string(only) == "KOBARIN_RUNTIME_URL" ? std::optional<std::string>("file:///x")
                                                                                     : std::nullopt);
    ScopedEnv sum("KOBARIN_RUNTIME_SHA256", std::string(only) == "KOBARIN_RUNTIME_SHA256"
                                                ? std::optional<std::string>(std::string(64, 'b'))
                                                : std::nullopt);
    auto r = runtime_source();
    const std::string release = "https://github.com/astral-sh/python-build-standalone/releases/download/";
    ASSERT_TRUE(r.url.starts_with(release)) << r.url;
    // Takes the path segment after the release prefix. For a rest of `B/F`, build becomes `B`, and
    // the next line takes `F` as the file name.
    std::string build = r.url.substr(release.size(), r.url.find('/', release.size()) - release.size());
    std::string file = r.url.substr(r.url.rfind('/') + 1);
    EXPECT_TRUE(file.starts_with("cpython-3.10.")) << file;
    // `%2B` is an escaped plus sign. The build in the file name must be the one in the folder
    // name, which catches an address where just one of them was changed.
    EXPECT_NE(file.find("%2B" + build + triple), std::string::npos) << file;
    EXPECT_TRUE(file.ends_with("-install_only_stripped.tar.gz") || file.ends_with("-install_only.tar.gz")) << file;
    ASSERT_EQ(r.sha256.size(), 64u);
    EXPECT_EQ(r.sha256.find_first_not_of("0123456789abcdef"), std::string::npos) << r.sha256;
    EXPECT_NE(r.sha256, std::string(64, '0'));
  }
  // With both variables set, the pair is handed back as given, with no check here that the file
  // exists.
  ScopedEnv url("KOBARIN_RUNTIME_URL", "file:///mirror/python.tar.gz");
  ScopedEnv sum("KOBARIN_RUNTIME_SHA256", std::string(64, 'c'));
  auto r = runtime_source();
  EXPECT_EQ(r.url, "file:///mirror/python.tar.gz");
  EXPECT_EQ(r.sha256, std::string(64, 'c'));
}

TEST(SetupWorkspace, RefusesBeforeStarting) {
  TempHome home;
  Installed bare(false);
  auto none = invoke(bare.invoke, "setup_workspace", {{"workspace", "~/w"}, {"plugins", Json::array()}});
  EXPECT_EQ(none.answer, Json({{"error", "Cannot find setup_downloader.py"}}));
  // A refusal comes as the answer and sends no events, so a caller that got an error must not wait
  // for setup_done.
  EXPECT_TRUE(none.events.empty());

  Installed app;
  // One bad entry refuses the whole list, even though `ok-name` would pass by itself. The error
  // names the entry at fault.
  auto bad = invoke(app.invoke, "setup_workspace", {{"workspace", "~/w"}, {"plugins", {"ok-name", "--index-url=http://evil"}}});
  EXPECT_EQ(bad.answer, Json({{"error", "Not a package name: --index-url=http://evil"}}));
  EXPECT_TRUE(bad.events.empty());

  auto wrong_type = invoke(app.invoke, "setup_workspace", {{"workspace", "~/w"}, {"plugins", "x"}});
  EXPECT_TRUE(wrong_type.answer.contains("error"));
}

TEST(PackageSpecs, OnlyNamesWithExtrasAndVersions) {
  // Names may hold dots, dashes and underscores inside, then extras in brackets, then version
  // conditions joined by commas.
  for (const char* good : {"doujinshi-dl", "doujinshi-dl-gallery", "A.b_c-9", "x", "pkg[extra]", "pkg[a,b]==1.2",
                           "pkg>=1.0,<2", "pkg~=1.4.2", "pkg===1.0+local.7", "pkg!=1.0.*"}) {
    EXPECT_TRUE(check_package_spec(good)) << good;
  }
  // Refused are options, white space (also a line feed at the end), paths, addresses and
  // environment markers. So are names that begin or end with a separator, empty extras or
  // versions, a trailing comma and a single `=`.
  for (const char* bad : {"", "-r", "--upgrade", "-e.", "pkg name", "pkg\tx", "pkg\n", "./local", "/abs/path",
                          "pkg @ https://x/y.whl", "https://x/y.whl", "git+https://x", "pkg;os_name=='nt'", "pkg-",
                          "pkg[", "pkg[]", "pkg[a,]", "pkg==", "pkg>=1,", "pkg=1", "..", "pkg/x", "C:\\x", "_pkg"}) {
    EXPECT_FALSE(check_package_spec(bad)) << bad;
  }
  EXPECT_EQ(check_package_specs({"a", "-b"}).error(), "Not a package name: -b");

  auto pip = pip_install_args("/s/venv-downloader/bin/python", {"plug-a", "plug-b==2"});
  ASSERT_TRUE(pip);
  // The `--` ends pip's options, so what follows can be read as packages alone. The downloader
  // itself comes before the plug-ins and is upgraded in the same call.
  EXPECT_EQ(*pip, (std::vector<std::string>{"/s/venv-downloader/bin/python", "-m", "pip", "install", "--upgrade", "--",
                                            "doujinshi-dl", "plug-a", "plug-b==2"}));
  // The argument builder checks the names again itself, so a caller that skipped
  // check_package_specs still gets no command line.
  EXPECT_FALSE(pip_install_args("python3", {"--index-url", "http://x"}));
}

// --- check_setup --------------------------------------------------------------------------

struct SystemFolder {
  // Members are set up in the order they are declared, and the later ones need the earlier: app
  // reads installed, ws reads home, and sys reads ws. Moving one up would read a member that does
  // not exist yet.
  TempHome home;
  Installed installed;
  EngineApp app{installed.resources};
  std::string ws = (home.path() / "w").string();
  fs::path sys = fs::path(ws) / "system";

  // Lays out a complete, current installation. Empty files will do for the programs, since their
  // presence is what counts. The default commit and the lock text match the engine folder of the
  // fixture, and the version file equals app.version(), so a check finds nothing to refresh.
  void install(const std::string& commit = "abc123\n") {
    write_text(sys / "python" / "bin" / "python3", "");
    write_text(sys / "venv-translator" / "bin" / "python", "");
    write_text(sys / "venv-downloader" / "bin" / "doujinshi-dl", "");
    write_text(sys / "manga-image-translator" / ".pinned-commit", commit);
    write_text(sys / "requirements-translator.lock.txt", "pkg==1\n");
    write_text(sys / "batch_translate.py", "# old engine\n");
    write_text(sys / ".app-version", app.version());
  }
};

TEST(CheckSetup, FreshInstalledAndOutdated) {
  SystemFolder f;
  EXPECT_EQ(to_json(check_setup(f.app, "~/w")),
            Json::parse(R"({"python":false,"translator":false,"downloader":false,"mitCommit":null,"outdated":false})"));
  // Asking for the status of a workspace that was never set up must not create its folders.
  EXPECT_FALSE(fs::exists(f.sys));

  f.install();
  EXPECT_EQ(to_json(check_setup(f.app, f.ws)),
            Json::parse(R"({"python":true,"translator":true,"downloader":true,"mitCommit":"abc123","outdated":false})"));
  EXPECT_EQ(slurp(f.sys / "batch_translate.py"), "# old engine\n");  // current: nothing copied

  // A different pinned commit makes it outdated; so does a different lock file.
  write_text(f.sys / "manga-image-translator" / ".pinned-commit", " def456 \n");
  // The file holds ` def456 ` with a line end, and the status reports it trimmed. The comparison
  // uses the trimmed text too: `abc123` without a line end still counts as current below.
  auto s = check_setup(f.app, f.ws);
  EXPECT_EQ(s.mitCommit, "def456");
  EXPECT_TRUE(s.outdated);
  write_text(f.sys / "manga-image-translator" / ".pinned-commit", "abc123");
  write_text(f.sys / "requirements-translator.lock.txt", "pkg==2\n");
  EXPECT_TRUE(check_setup(f.app, f.ws).outdated);
  // A missing lock file is not a difference. With the commit back at `abc123`, the status returns
  // to current.
  fs::remove(f.sys / "requirements-translator.lock.txt");
  EXPECT_FALSE(check_setup(f.app, f.ws).outdated);

  // No translator: never outdated, whatever else differs.
  write_text(f.sys / "manga-image-translator" / ".pinned-commit", "zzz");
  fs::remove(f.sys / "venv-translator" / "bin" / "python");
  s = check_setup(f.app, f.ws);
  EXPECT_FALSE(s.translator);
  EXPECT_FALSE(s.outdated);

  // No engine folder at all: not outdated either.
  write_text(f.sys / "venv-translator" / "bin" / "python", "");
  // Without an engine folder there is no commit or lock file to compare with, so even `zzz` does
  // not count as outdated.
  EngineApp no_engine(std::nullopt);
  EXPECT_FALSE(check_setup(no_engine, f.ws).outdated);
  // The same workspace is outdated once the engine folder is known, so the result above came from
  // the missing folder and not from the files.
  EXPECT_TRUE(check_setup(f.app, f.ws).outdated);
}

TEST(CheckSetup, RefreshesEngineCopiesAfterAnUpdate) {
  SystemFolder f;
  f.install();
  write_text(f.sys / ".app-version", f.app.version() + "\n");  // a line end counts as different
  // This file has no counterpart in the engine folder. It must vanish, which shows that a refresh
  // replaces the folder instead of copying over it.
  write_text(f.sys / "config" / "stale.json", "{}");
  write_text(f.sys / "mit_hooks" / "hook.py", "old hook\n");
  write_text(f.sys / "stats.csv", "1,2\n");
  check_setup(f.app, f.ws);
  EXPECT_EQ(slurp(f.sys / "batch_translate.py"), "# new engine\n");
  EXPECT_FALSE(path_exists(f.sys / "config" / "stale.json"));
  EXPECT_EQ(slurp(f.sys / "config" / "production[JP]-fast.json"), "{\"new\":true}");
  EXPECT_EQ(slurp(f.sys / "mit_hooks" / "hook.py"), "new hook\n");
  EXPECT_EQ(slurp(f.sys / "fonts" / "sub" / "font.ttf"), "new font");
  EXPECT_FALSE(path_exists(f.sys / "stats.csv"));
  EXPECT_EQ(slurp(f.sys / ".app-version"), f.app.version());
  // Nothing of the staging is left beside the copies.
  for (const auto& e : fs::directory_iterator(f.sys)) EXPECT_FALSE(e.path().filename().string().starts_with(".config")) << e.path();
}

TEST(CheckSetup, FailedRefreshKeepsTheWholeOldCopy) {
  SystemFolder f;
  f.install();
  // Any version other than the app's own starts a refresh. The copies go config, then mit_hooks,
  // then fonts, and the checks below depend on that order.
  write_text(f.sys / ".app-version", "0.0.1");
  write_text(f.sys / "mit_hooks" / "a.py", "old a\n");
  write_text(f.sys / "mit_hooks" / "b.py", "old b\n");
  write_text(f.sys / "fonts" / "old.ttf", "old font");
  write_text(f.sys / "stats.csv", "1,2\n");
  // An entry that can't be copied as a file makes the copy of mit_hooks fail part-way.
  write_text(f.installed.engine / "mit_hooks" / "0-first.py", "new first\n");
  // A named pipe is neither a regular file nor a folder. If it could not be made, the copy would
  // succeed and the checks below would mean nothing, hence the ASSERT.
  ASSERT_EQ(::mkfifo((f.installed.engine / "mit_hooks" / "pipe").c_str(), 0600), 0);

  check_setup(f.app, f.ws);
  EXPECT_EQ(slurp(f.sys / "config" / "production[JP]-fast.json"), "{\"new\":true}");  // before the failure
  EXPECT_EQ(slurp(f.sys / "mit_hooks" / "a.py"), "old a\n");
  EXPECT_EQ(slurp(f.sys / "mit_hooks" / "b.py"), "old b\n");
  // No new file may show up among the old ones: a folder is replaced when its copy is complete,
  // and until then the old one stays as it was.
  EXPECT_FALSE(path_exists(f.sys / "mit_hooks" / "0-first.py"));
  EXPECT_FALSE(path_exists(f.sys / "mit_hooks" / "hook.py"));
  EXPECT_EQ(slurp(f.sys / "fonts" / "old.ttf"), "old font");  // not reached
  EXPECT_FALSE(path_exists(f.sys / "stats.csv"));
  EXPECT_EQ(slurp(f.sys / ".app-version"), "0.0.1");  // tried again next time
  for (const auto& e : fs::directory_iterator(f.sys)) EXPECT_FALSE(e.path().filename().string().starts_with(".mit_hooks")) << e.path();

  // With the pipe gone, the next check finds the old version still recorded and does the whole
  // refresh again, this time up to the version file.
  fs::remove(f.installed.engine / "mit_hooks" / "pipe");
  check_setup(f.app, f.ws);
  EXPECT_EQ(slurp(f.sys / "mit_hooks" / "0-first.py"), "new first\n");
  EXPECT_FALSE(path_exists(f.sys / "mit_hooks" / "a.py"));
  EXPECT_EQ(slurp(f.sys / "fonts" / "sub" / "font.ttf"), "new font");
  EXPECT_EQ(slurp(f.sys / ".app-version"), f.app.version());
}

TEST(CheckSetup, InstalledStatusThroughTheCommand) {
  TempHome home;
  Installed app;
  // The command gets `~/w`, which must lead to this same folder under the temporary home.
  fs::path sys = home.path() / "w" / "system";
  write_text(sys / "venv-translator" / "bin" / "python", "");
  write_text(sys / "manga-image-translator" / ".pinned-commit", "other\n");
  auto r = invoke(app.invoke, "check_setup", {{"workspace", "~/w"}});
  // The translator alone decides whether outdated can be true: here the runtime and the downloader
  // are both missing, yet the commit `other` is still reported as a difference.
  EXPECT_EQ(r.answer["ok"],
            Json::parse(R"({"python":false,"translator":true,"downloader":false,"mitCommit":"other","outdated":true})"));
}

TEST(ExpectedCommit, FirstMatchingLine) {
  struct Case {
    const char* text;
    // No value means that no line matched. An empty string means that a line matched but held
    // nothing after its opening quote, as in the fourth case.
    std::optional<std::string> commit;
  } cases[] = {
      {"x = 1\nMIT_COMMIT = \"abc\"\nMIT_COMMIT = \"def\"\n", "abc"},
      {"MIT_COMMIT = \"abc\"\"\r\n", "abc"},
      {"MIT_COMMIT=\"abc\"\n  MIT_COMMIT = \"abc\"\n", std::nullopt},
      {"MIT_COMMIT = \"", ""},
      {"", std::nullopt},
  };
  // The line must start with `MIT_COMMIT = "` exactly, so the forms without spaces or with an
  // indent in the third case are passed over. In the second case neither the doubled quote nor the
  // carriage return ends up in the commit.
  for (const auto& c : cases) EXPECT_EQ(expected_mit_commit(c.text), c.commit) << c.text;
}

TEST(CopyDir, CopiesTreesFollowingLinks) {
  TempDir d;
  write_text(d / "src" / "a.txt", "a");
  write_text(d / "src" / "deep" / "b.txt", "b");
  fs::create_symlink(d / "src" / "a.txt", d / "src" / "link.txt");
  // The target already exists with other content, so the copy must overwrite files as well as
  // create them.
  write_text(d / "dst" / "a.txt", "old");
  ASSERT_TRUE(copy_dir(d / "src", d / "dst"));
  EXPECT_EQ(slurp(d / "dst" / "a.txt"), "a");
  EXPECT_EQ(slurp(d / "dst" / "deep" / "b.txt"), "b");
  EXPECT_FALSE(fs::is_symlink(d / "dst" / "link.txt"));
  EXPECT_EQ(slurp(d / "dst" / "link.txt"), "a");
  EXPECT_FALSE(copy_dir(d / "missing", d / "dst2"));
}

}  // namespace
}  // namespace kobarin
