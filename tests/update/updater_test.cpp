// The self-updater as the window drives it (check, download, install), against a local HTTPS
// server that plays the update server, an honest one or an attacker: each case is a manifest,
// an archive or a way of answering made here. After every case the installed copy still
// starts and names exactly one version.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/json.h"
#include "proc/proc.h"
#include "support/temp.h"
#include "update/install.h"
#include "update/release_fixture.h"
#include "update/signer.h"
#include "update/updater.h"

namespace kobarin::update {
namespace {

using test::Signer;

constexpr uint64_t kCeiling = 1 << 20;  // the tests' stand-in for the 512 MiB ceiling
const std::string kPlatform = "linux-x86_64";

// The trusted comment put into the signatures. The updater compares its version field with the
// version on offer, so signing with another version here makes a genuine signature for the wrong
// release.
std::string comment_for(const std::string& version) {
  return "timestamp:1765000000 version:" + version + " platform:" + kPlatform + " file:kobarin.tar.gz";
}

// Runs the HTTPS server as a child process for as long as the object lives. The constructor makes
// a certificate, starts the server and learns its port; the destructor ends the child and waits
// for it. That wait comes before the members are destroyed, so the folder being served outlasts
// the process that reads it.
struct Server {
  test::TempDir dir;
  fs::path root = dir / "www";
  Child child;
  UniqueFd to_child;
  std::string base;

  Server() {
    fs::create_directories(root);
    SpawnOptions gen;
    gen.argv = {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", (dir / "key.pem").string(), "-out", (dir / "cert.pem").string(), "-days", "2",
                "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"};
    auto made = run_and_collect(gen);
    EXPECT_TRUE(made.ok() && exited_successfully(made->status)) << (made.ok() ? made->err : made.error());
    SpawnOptions o;
    o.argv = {"/usr/bin/python3", std::string(KOBARIN_TEST_FAKES) + "/update/update_server.py", root.string(),
              (dir / "cert.pem").string(), (dir / "key.pem").string()};
    // The write end of this pipe is kept in to_child, which keeps the server running. Its error
    // output goes to the test's own, where a failure to start can be read.
    o.in = Stdio::Pipe;
    o.err = Stdio::Inherit;
    auto started = spawn(o);
    EXPECT_TRUE(started.ok());
    child = std::move(*started);
    to_child = child.take_stdin();
    UniqueFd out = child.take_stdout();
    // The server's first line of output is its port. Reading up to the line end also makes the
    // constructor wait until the server has announced itself, so no test connects too early. If
    // the child ends first, the read stops and the port is left empty or cut short.
    std::string line;
    char c;
    while (::read(out.get(), &c, 1) == 1 && c != '\n') line += c;
    base = "https://127.0.0.1:" + line;
  }
  ~Server() {
    to_child.reset();  // the server ends when its input closes
    ::kill(child.pid(), SIGTERM);
    (void)child.wait();
  }
  std::string ca() const { return (dir / "cert.pem").string(); }
  void manifest(const Json& m) { test::write_text(root / "latest.json", m.dump()); }
  // Asks the server for its running count of bytes sent, so tests compare two readings rather than
  // use one. The leading "0" lets an empty answer parse as 0 where std::stoull would throw, and
  // leaves a number unchanged: "0512" is 512. If curl can't be run, the result is the largest
  // uint64_t.
  uint64_t bytes_sent() const {
    SpawnOptions o;
    o.argv = {"/usr/bin/curl", "-s", "--cacert", ca(), base + "/count"};
    auto r = run_and_collect(o);
    return r.ok() ? std::stoull("0" + r->out) : ~0ull;
  }
};

// Each test gets a new server, key pair, installed tree and download folder, since GoogleTest
// builds the fixture anew for every test. A test publishes an archive and a manifest, then makes
// its Updater from settings().
struct UpdaterFixture : ::testing::Test {
  Server server;
  test::TempDir dir;
  fs::path tree = dir / "opt" / "kobarin";
  fs::path downloads = dir / "cache" / "updates";
  Signer key;

  // The installed version has to match current_version in settings(), or the updater would be told
  // of a copy other than the one on disk.
  void SetUp() override { test::make_tree(tree, test::fake_executable("Kobarin 1.5.1")); }

  // Returns a fresh value, so a test can change its copy without touching other updaters. Updaters
  // made from it still share one tree and one download folder, as several running copies would.
  UpdaterSettings settings(const std::string& endpoint_path = "/latest.json") {
    UpdaterSettings s;
    s.endpoint = server.base + endpoint_path;
    s.key = parse_public_key_base64(key.public_key_base64()).value();
    s.fetch.ca_file = server.ca();
    // Short limits keep the test of the slow server to a few seconds; the test that cancels a
    // check raises both of them.
    s.fetch.manifest_timeout_s = 3;
    s.fetch.low_speed_s = 2;
    s.current_version = "1.5.1";
    s.platform = kPlatform;
    s.executable = tree / "bin" / "kobarin";
    s.download_root = downloads;
    s.max_update_bytes = kCeiling;
    return s;
  }

  // A release archive of `version` under www/NAME; returns its bytes.
  std::string archive(const std::string& name, const std::string& version) {
    test::write_archive(server.root / name, test::release_entries(version));
    return read_file(server.root / name).value();
  }

  // The url is a path on the local server, and its first part can choose how the server answers.
  // The signature is the whole text of a signature file, line breaks included. Without a size the
  // entry has no "size" key at all, which is different from a size of 0.
  Json manifest_for(const std::string& version, const std::string& url, const std::string& signature,
                    std::optional<uint64_t> size = std::nullopt) {
    Json entry = {{"url", server.base + url}, {"signature", signature}};
    if (size) entry["size"] = *size;
    return Json{{"version", version}, {"notes", "n"}, {"platforms", Json{{kPlatform, entry}}}};
  }

  // The installed copy starts and names one version; nothing but the tree is beside it.
  void expect_installed(const std::string& version, const std::string& why) {
    // The version comes from the executable in the tree and not from the updater's own state, so a
    // half-replaced install would show. A failure becomes text starting with "error: ", which
    // can't equal a version and so appears in the test's message.
    auto said = executable_version(tree / "bin" / "kobarin");
    EXPECT_EQ((said.ok() ? *said : "error: " + said.error()), version) << why;
  }
  size_t files_in_downloads() {
    // A download folder that doesn't exist yet sets ec and counts as 0 files. The .lock files are
    // left out because they mark a download as held and aren't part of what was fetched.
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(downloads, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_regular_file() && it->path().filename() != ".lock") ++n;
    return n;
  }
};

// Each case pairs a manifest with the reason download() must give. Faults that show in the
// manifest or the signature file alone have to be refused with nothing fetched; the others can
// only show while the archive arrives or once it is complete.
TEST_F(UpdaterFixture, AttacksAndFaultsAreRefusedBeforeTheyCostMoreThanTheCeiling) {
  const std::string good = archive("good.tar.gz", "1.6.0");
  const Signer stranger("\x09\x09\x09\x09\x09\x09\x09\x09");  // without the release key
  const std::string big(kCeiling * 3, 'x');
  test::write_text(server.root / "big.tar.gz", big);
  test::write_text(server.root / "other.bin", std::string(kCeiling, 'o'));
  // The two size cases at the limit are kCeiling + 1, refused from the manifest, and exactly
  // kCeiling, which is allowed to download and fails on its signature. For a wrong length, 1000 is
  // promised for a 3 MiB file, and good.size() + 1 for the real archive.
  struct Case {
    const char* name;
    Json manifest;
    const char* error_part;
    bool downloads;  // whether any byte of the archive may be fetched at all
  } cases[] = {
      {"a forged signature under our key id",
       manifest_for("1.6.0", "/endless", stranger.signature_file(good, comment_for("1.6.0"), true, key.key_id)),
       "signature is not valid", false},
      {"a forged legacy signature",
       manifest_for("1.6.0", "/endless", stranger.signature_file(good, comment_for("1.6.0"), false, key.key_id)),
       "signature is not valid", false},
      {"another key's signature", manifest_for("1.6.0", "/endless", stranger.signature_file(good, comment_for("1.6.0"))),
       "signed with another key", false},
      {"our signature with a damaged key id byte",
       manifest_for("1.6.0", "/files/good.tar.gz",
                    key.signature_file(good, comment_for("1.6.0"), true, "\x01\x02\x03\x04\x05\x06\x07\x09")),
       "damaged", false},
      {"a size of 2^64-1",
       manifest_for("1.6.0", "/endless", key.signature_file(good, comment_for("1.6.0")), ~0ull), "larger than 1 MiB",
       false},
      {"a size just above the ceiling",
       manifest_for("1.6.0", "/endless", key.signature_file(good, comment_for("1.6.0")), kCeiling + 1),
       "larger than 1 MiB", false},
      {"a replayed signature, an endless answer and no size",
       manifest_for("1.6.0", "/endless", key.signature_file(good, comment_for("1.6.0"))), "larger than 1 MiB", true},
      {"a replayed legacy signature, an endless answer and no size",
       manifest_for("1.6.0", "/endless", key.signature_file(good, comment_for("1.6.0"), false)), "larger than 1 MiB",
       true},
      {"more bytes than the manifest said",
       manifest_for("1.6.0", "/nolength/big.tar.gz", key.signature_file(good, comment_for("1.6.0")), 1000),
       "larger than the update server said", true},
      {"fewer bytes than the manifest said",
       manifest_for("1.6.0", "/files/good.tar.gz", key.signature_file(good, comment_for("1.6.0")), good.size() + 1),
       "incomplete", true},
      {"a replayed signature over other bytes",
       manifest_for("1.6.0", "/files/other.bin", key.signature_file(good, comment_for("1.6.0")), kCeiling),
       "signature is not valid", true},
      {"an old release's signature", manifest_for("1.6.0", "/files/good.tar.gz", key.signature_file(good, comment_for("1.4.0"))),
       "for version 1.4.0", false},
  };
  for (const auto& c : cases) {
    server.manifest(c.manifest);
    Updater u(settings());
    auto offered = u.check();
    // The check succeeds even for a forged signature: it only reads the offer, and the refusal is
    // left to download().
    ASSERT_TRUE(offered.ok() && offered->has_value()) << c.name << ": " << (offered.ok() ? "" : offered.error());
    // Read after the check, so that the manifest's own bytes don't count towards the download.
    uint64_t before = server.bytes_sent();
    auto got = u.download({});
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_NE(got.error().find(c.error_part), std::string::npos) << c.name << ": " << got.error();
    uint64_t sent = server.bytes_sent() - before;
    if (!c.downloads) {
      EXPECT_EQ(sent, 0u) << c.name << ": refused before a byte was fetched";
    }
    EXPECT_EQ(files_in_downloads(), 0u) << c.name;
    // After a refused download there must be nothing for install() to use, and the tree has to
    // stay as it was.
    auto install = u.install();
    EXPECT_FALSE(install.ok()) << c.name;
    expect_installed("1.5.1", c.name);
  }
}

TEST_F(UpdaterFixture, AGoodReleaseInstallsAndLeavesNoDownloadBehind) {
  for (bool prehashed : {true, false}) {
    // The first round leaves 1.6.0 installed. Removing the parent folder clears the tree and
    // whatever lies next to it, so the second round also starts from 1.5.1.
    fs::remove_all(tree.parent_path());
    test::make_tree(tree, test::fake_executable("Kobarin 1.5.1"));
    const std::string good = archive("good.tar.gz", "1.6.0");
    server.manifest(manifest_for("1.6.0", "/files/good.tar.gz", key.signature_file(good, comment_for("1.6.0"), prehashed),
                                 good.size()));
    Updater u(settings());
    ASSERT_TRUE(u.can_update().ok()) << u.can_update().error();
    auto offered = u.check();
    ASSERT_TRUE(offered.ok() && offered->has_value());
    uint64_t last = 0;
    // The callback's first argument is a running total and not the size of a piece, so its last
    // value has to equal the archive's size.
    auto got = u.download([&](uint64_t received, uint64_t) { last = received; });
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(last, good.size());
    // The one file is the verified archive waiting for install(), which removes it once it has
    // succeeded.
    EXPECT_EQ(files_in_downloads(), 1u);
    auto s = u.install();
    ASSERT_TRUE(s.ok()) << s.error();
    expect_installed("1.6.0", prehashed ? "prehashed" : "legacy");
    EXPECT_EQ(files_in_downloads(), 0u);
  }
}

TEST_F(UpdaterFixture, AFailedInstallKeepsTheDownloadForAnotherTry) {
  const std::string good = archive("good.tar.gz", "1.6.0");
  server.manifest(manifest_for("1.6.0", "/files/good.tar.gz", key.signature_file(good, comment_for("1.6.0"))));
  Updater u(settings());
  ASSERT_TRUE(u.check().ok());
  ASSERT_TRUE(u.download({}).ok());
  // A foreign program in bin makes the tree look like a prefix shared with other software, which
  // the updater won't replace. It is added after the download so that install() is the step that
  // fails.
  test::write_text(tree / "bin" / "python3", "another program");
  auto first = u.install();
  ASSERT_FALSE(first.ok());
  EXPECT_NE(first.error().find("can't update itself"), std::string::npos) << first.error();
  expect_installed("1.5.1", "after the failed install");
  fs::remove(tree / "bin" / "python3");
  // The same Updater is asked again without a new check or download. An unchanged byte count shows
  // that it used the archive it had kept.
  uint64_t before = server.bytes_sent();
  auto again = u.install();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(server.bytes_sent(), before) << "installed from the kept download";
  expect_installed("1.6.0", "after the retry");
}

// Copy B downloaded 1.6.0 and waited; copy A installed 1.6.1 meanwhile.
TEST_F(UpdaterFixture, AnOlderDownloadDoesNotReplaceANewerInstall) {
  const std::string older = archive("older.tar.gz", "1.6.0");
  const std::string newer = archive("newer.tar.gz", "1.6.1");
  // Both updaters were told that 1.5.1 is the current version, and both work on the same tree.
  Updater b(settings()), a(settings());
  server.manifest(manifest_for("1.6.0", "/files/older.tar.gz", key.signature_file(older, comment_for("1.6.0"))));
  ASSERT_TRUE(b.check().ok());
  ASSERT_TRUE(b.download({}).ok());
  // The manifest may only change once b has finished its check, because b has to be holding 1.6.0
  // when a is offered 1.6.1.
  server.manifest(manifest_for("1.6.1", "/files/newer.tar.gz", key.signature_file(newer, comment_for("1.6.1"))));
  ASSERT_TRUE(a.check().ok());
  ASSERT_TRUE(a.download({}).ok());
  ASSERT_TRUE(a.install().ok());
  // Against b's own current_version, 1.6.0 over 1.5.1 would still count as an update. The refusal
  // therefore depends on looking at what is installed at the moment of installing.
  auto s = b.install();
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("A newer version is already installed"), std::string::npos) << s.error();
  expect_installed("1.6.1", "the newer install stays");
}

TEST_F(UpdaterFixture, ACopyThatCantUpdateItselfSaysSoBeforeDownloading) {
  const std::string good = archive("good.tar.gz", "1.6.0");
  server.manifest(manifest_for("1.6.0", "/files/good.tar.gz", key.signature_file(good, comment_for("1.6.0"))));
  struct Case {
    const char* name;
    // One case changes the settings and the other changes the tree on disk, so this has to run
    // before the Updater is made and asked.
    std::function<void(UpdaterSettings&)> change;
    const char* reason_part;
  } cases[] = {
      {"a build tree", [&](UpdaterSettings& s) { s.executable = dir / "build" / "kobarin"; }, "isn't an installed one"},
      {"a shared prefix",
       [&](UpdaterSettings&) { test::write_text(tree / "bin" / "python3", "x"); }, "shares"},
  };
  for (const auto& c : cases) {
    auto s = settings();
    c.change(s);
    Updater u(s);
    auto can = u.can_update();
    ASSERT_FALSE(can.ok()) << c.name;
    EXPECT_NE(can.error().find(c.reason_part), std::string::npos) << c.name << ": " << can.error();
    // Checking still works for such a copy, so the user can learn of a release; download() is what
    // stops, with the same words as can_update() and no bytes fetched.
    ASSERT_TRUE(u.check().ok());
    uint64_t before = server.bytes_sent();
    auto got = u.download({});
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), can.error());
    EXPECT_EQ(server.bytes_sent(), before) << c.name;
    // Undoes the shared prefix case. In the other case the file doesn't exist, and fs::remove then
    // just returns false.
    fs::remove(tree / "bin" / "python3");
  }
}

TEST_F(UpdaterFixture, ATricklingManifestIsGivenUpAndACheckCanBeCancelled) {
  const std::string good = archive("good.tar.gz", "1.6.0");
  server.manifest(manifest_for("1.6.0", "/files/good.tar.gz", key.signature_file(good, comment_for("1.6.0"))));
  {
    Updater u(settings("/trickle/latest.json"));
    auto t0 = std::chrono::steady_clock::now();
    auto r = u.check();
    EXPECT_FALSE(r.ok());
    // The manifest's limit is 3 seconds; 8 leaves room for a slow machine and still fails if the
    // check waits for the trickle to end.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(8));
  }
  {
    auto s = settings("/trickle/latest.json");
    // With both limits at 60 seconds, only cancel() can end the check within the 5 seconds allowed
    // below.
    s.fetch.manifest_timeout_s = 60;
    s.fetch.low_speed_s = 60;
    Updater u(s);
    std::thread later([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      u.cancel();
    });
    auto t0 = std::chrono::steady_clock::now();
    auto r = u.check();
    // The thread holds a reference to u, so it must finish before u goes out of scope. The join
    // also has to precede the ASSERT, which returns on failure: destroying a thread that is still
    // joinable ends the whole program.
    later.join();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kCheckCancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  }
  expect_installed("1.5.1", "after the checks");
}

TEST_F(UpdaterFixture, DownloadsLeftByEarlierRunsAreClearedUnlessARunningCopyHoldsThem) {
  // This folder has a .lock file that nobody holds, as a killed run would leave it. The file's
  // mere existence must not protect the folder.
  test::write_text(downloads / "download-killed" / "update.tar.gz", "partial");
  test::write_text(downloads / "download-killed" / ".lock", "");
  test::write_text(downloads / "stray.tar.gz", "x");
  const std::string good = archive("good.tar.gz", "1.6.0");
  server.manifest(manifest_for("1.6.0", "/files/good.tar.gz", key.signature_file(good, comment_for("1.6.0"))));
  Updater running(settings());
  ASSERT_TRUE(running.check().ok());
  ASSERT_TRUE(running.download({}).ok());
  // The download that has to survive is held by an Updater in this same process, so the clearing
  // must respect a hold taken here as well as one from another process.
  clear_stale_downloads(downloads);
  EXPECT_FALSE(fs::exists(downloads / "download-killed"));
  EXPECT_FALSE(fs::exists(downloads / "stray.tar.gz"));
  EXPECT_EQ(files_in_downloads(), 1u) << "the running copy's download stays";
  running.discard_files();
  EXPECT_EQ(files_in_downloads(), 0u);
}

}  // namespace
}  // namespace kobarin::update
