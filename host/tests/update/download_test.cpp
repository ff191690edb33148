// Downloads against a real https server on 127.0.0.1 (tests/update/server.mjs)
// whose CA and update key are made when the tests start.
#include "shell/update/download.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "fixtures.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

// The Linux platform as it is, but for waits, which are recorded instead.
class Recording : public vusk::gtk::LinuxPlatform {
 public:
  using LinuxPlatform::LinuxPlatform;
  // In the order asked for. Retry tests compare the whole list and clear it between downloads.
  std::vector<ms> waits;
  // Returns at once with true, after which the updater goes on to its next try, so waits of 30
  // seconds cost the tests nothing.
  bool wait(ms span, const vusk::update::Deadline&) override {
    waits.push_back(span);
    return true;
  }
};

// One server process serves the whole suite, so what belongs to it is static, while the platform
// and limits are made anew for each test. Tests steer the server through routes.json in the
// scratch folder and read what it saw from the log there. Nothing here empties that log, so a test
// that counts requests needs a path that no other test asks for.
class Download : public ::testing::Test {
 protected:
  static inline fixture::Scratch* scratch = nullptr;
  static inline pid_t server = 0;
  static inline int input = -1;
  static inline std::string https, http, ca;

  static void SetUpTestSuite() {
    scratch = new fixture::Scratch;
    // There before the server starts, so it finds a table even if no test has set one.
    fixture::write(scratch->path / "routes.json", "{}");
    int toServer[2], fromServer[2];
    ASSERT_EQ(pipe(toServer), 0);
    ASSERT_EQ(pipe(fromServer), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toServer[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromServer[1], 1);
    // The server must not hold the writing end of its own standard input, or that input would not
    // end when the test closes it.
    posix_spawn_file_actions_addclose(&actions, toServer[1]);
    posix_spawn_file_actions_addclose(&actions, fromServer[0]);
    const std::string folder = scratch->path.string();
    const char* argv[] = {VEMRA_NODE, VEMRA_TEST_SERVER, folder.c_str(), nullptr};
    // posix_spawn does no search along PATH, so VEMRA_NODE must be a path to the program. The
    // server gets the environment of the tests.
    ASSERT_EQ(
        posix_spawn(&server, VEMRA_NODE, &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(toServer[0]);
    // With this copy left open, the read loop below would wait forever if the server ended without
    // writing a line.
    close(fromServer[1]);
    // Kept open for the life of the suite: the server's standard input ends when this is closed,
    // or when the test process itself ends.
    input = toServer[1];
    std::string line;
    char c = 0;
    while (read(fromServer[0], &c, 1) == 1 && c != '\n') line += c;
    close(fromServer[0]);
    // Without exceptions: a line that isn't JSON gives a discarded value, which is no object, so
    // the assertion below shows the line.
    const auto ports = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(ports.is_object()) << line;
    https = "https://127.0.0.1:" + std::to_string(ports["https"].get<int>());
    http = "http://127.0.0.1:" + std::to_string(ports["http"].get<int>());
    ca = ports["ca"].get<std::string>();
  }

  static void TearDownTestSuite() {
    if (input >= 0) close(input);
    // The checks cover a set-up that stopped half way. A pid still at 0 must not reach kill, which
    // would signal the whole process group of the tests.
    if (server > 0) {
      kill(server, SIGTERM);
      // Waits until the server is gone, so that it no longer writes into the scratch folder when
      // that is deleted.
      waitpid(server, nullptr, 0);
    }
    delete scratch;
  }

  // Every path's answers, and the requests the server saw.
  static void routes(const nlohmann::json& table) {
    // Replaces the whole table, so the routes of earlier calls are gone. A path maps to a list of
    // answers, given in turn.
    fixture::write(scratch->path / "routes.json", table.dump());
  }
  static std::vector<std::string> log() {
    std::vector<std::string> lines;
    std::istringstream text(fixture::read(scratch->path / "log"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }
  static long requests(const std::string& path) {
    const auto all = log();
    return std::count_if(all.begin(), all.end(), [&](const std::string& line) {
      // The space after the path keeps /hop1 from counting /hop10 as well.
      return line.starts_with("GET " + path + " ");
    });
  }

  // Made after SetUpTestSuite has run, so ca already holds the certificate of the server's CA.
  Recording platform{{ca, (scratch->path / "registry").string()}};
  vusk::update::Limits limits;

  // An installed 1.3.5 in `here` that reads this feed with this key; the
  // settings hold views of both.
  vusk::update::Context installedAt(const fs::path& here, const std::string& feed,
                                    const std::string& key) {
    fixture::write(here / "Vemra/vemra", "program 1.3.5", 0755);
    vusk::update::Context context;
    // The identifier and the target are the defaults of fixture::Keys::signFile. If one side
    // changes alone, the signatures no longer fit.
    context.settings = {"Vemra", "1.3.5", "org.example.sorvel", "1", feed, key, "windows-amd64"};
    context.production = true;
    context.installFolder = (here / "Vemra").string();
    context.executable = (here / "Vemra/vemra").string();
    context.userData = here.string();
    // Points at the member of this test, so the context must not outlive it, and the waits of an
    // install are recorded too.
    context.platform = &platform;
    return context;
  }

  // One string for both outcomes, so a test can compare either with a single EXPECT_EQ. Documents
  // may have up to 1 MiB here.
  std::string document(const std::string& url) {
    auto got = vusk::update::fetchDocument(platform, url, 1 << 20, limits, {});
    return got.error ? "error: " + *got.error : got.value;
  }
};

TEST_F(Download, FetchesOverHttpsAsTheUpdater) {
  routes({{"/feed.json", {{{"body", "{\"version\":\"1.4.0\"}"}}}}});
  EXPECT_EQ(document(https + "/feed.json"), "{\"version\":\"1.4.0\"}");
  EXPECT_EQ(log().back(), "GET /feed.json vusk-updater");
  // Plain http only to a loopback host; nothing is asked of anyone else.
  EXPECT_EQ(document(http + "/feed.json"), "{\"version\":\"1.4.0\"}");
  EXPECT_EQ(document("http://updates.example.org/feed.json"),
            "error: refusing to download http://updates.example.org/feed.json: updates need HTTPS");
  EXPECT_EQ(document("ftp://127.0.0.1/feed.json"),
            "error: refusing to download ftp://127.0.0.1/feed.json: updates need HTTPS");
}

TEST_F(Download, FollowsNineRedirectsEachCheckedAndStopsAtTheTenth) {
  nlohmann::json table;
  // A chain from /hop0 to /hop10. The lines after it replace single hops, so they must come after
  // the loop.
  for (int i = 0; i < 10; ++i)
    table["/hop" + std::to_string(i)] = {
        {{"status", 302}, {"redirect", "/hop" + std::to_string(i + 1)}}};
  table["/hop10"] = {{{"body", "arrived"}}};
  table["/hop1"] = {{{"status", 301}, {"redirect", http + "/hop2"}}};  // loopback http may serve
  // The server can be reached but sends the updater to a plain http host that isn't loopback. The
  // rule for the first URL must hold for the target as well.
  table["/out"] = {{{"status", 307}, {"redirect", "http://updates.example.org/x"}}};
  routes(table);
  EXPECT_EQ(document(https + "/hop1"), "arrived");  // 9 redirects, 10 requests
  EXPECT_EQ(document(https + "/hop0"), "error: refusing the redirect: stopped after 10");
  EXPECT_EQ(document(https + "/out"),
            "error: refusing the redirect to http://updates.example.org/x: updates need HTTPS");
}

TEST_F(Download, ABusyServerIsAskedAgainTwiceAfterItsRetryAfter) {
  // Three tries in all: the first, then two more after waits of 1s and 3s. /flaky asks for 2
  // seconds before the last try and still gets 3s, so a shorter Retry-After doesn't cut the wait,
  // while the 120 of /busy lengthens it up to the limit. A 404 is an answer to keep, so it is
  // asked for once.
  routes({{"/busy", {{{"status", 503}, {"headers", {{"Retry-After", "120"}}}}}},
          {"/once", {{{"status", 503}}, {{"body", "ok"}}}},
          {"/flaky",
           {{{"status", 500}},
            {{"status", 429}, {"headers", {{"Retry-After", "2"}}}},
            {{"body", "ok"}}}},
          {"/missing", {{{"status", 404}}}}});
  EXPECT_EQ(document(https + "/busy"), "error: GET " + https + "/busy: 503 Service Unavailable");
  EXPECT_EQ(requests("/busy"), 3);
  EXPECT_EQ(platform.waits, (std::vector<ms>{30s, 30s}));  // 120 counts as 30
  platform.waits.clear();
  EXPECT_EQ(document(https + "/once"), "ok");
  EXPECT_EQ(platform.waits, (std::vector<ms>{1s}));
  platform.waits.clear();
  EXPECT_EQ(document(https + "/flaky"), "ok");
  EXPECT_EQ(platform.waits, (std::vector<ms>{1s, 3s}));
  platform.waits.clear();
  EXPECT_EQ(document(https + "/missing"), "error: GET " + https + "/missing: 404 Not Found");
  EXPECT_EQ(requests("/missing"), 1);
  EXPECT_TRUE(platform.waits.empty());
}

TEST_F(Download, ASilentServerAndAStalledTransferFail) {
  // Short limits keep the test quick: an answer delayed by 3000 ms is well past the 1s allowed for
  // a response.
  limits = {1s, 1s, 250ms};
  routes({{"/slow", {{{"delay", 3000}, {"body", "late"}}}},
          {"/stall", {{{"body", std::string(5000, 's')}, {"stall", 1000}}}}});
  EXPECT_EQ(document(https + "/slow"), "error: GET " + https + "/slow: no response within 1s");
  // No answer came at all, so it is tried again like a busy server.
  EXPECT_EQ(requests("/slow"), 3);

  fixture::Scratch here;
  auto file = platform.createFile((here.path / "update.tar.gz").string());
  const auto got =
      vusk::update::fetchFile(platform, https + "/stall", 5000, *file.value, limits, {});
  EXPECT_EQ(got.error.value_or(""),
            "downloading: the download stalled: the connection sent nothing");
  // Once the body has begun, a stall ends the download without another try.
  EXPECT_EQ(requests("/stall"), 1);
}

TEST_F(Download, TheProxyOfTheEnvironmentServesAllButLoopbackHosts) {
  routes({{"/feed.json", {{{"body", "{}"}}}}});
  const std::string proxy = http;  // the test server refuses every tunnel, and notes it
  // The proxy refuses tunnels, so a document that arrives can only have come directly from the
  // server.
  setenv("HTTPS_PROXY", proxy.c_str(), 1);
  const std::string loopback = document(https + "/feed.json");
  const std::string remote = document("https://updates.example.org/feed.json");
  // Removed before the checks, so the variable doesn't reach the tests that follow in this
  // process.
  unsetenv("HTTPS_PROXY");
  EXPECT_EQ(loopback, "{}");
  EXPECT_TRUE(remote.starts_with("error: GET https://updates.example.org/feed.json: ")) << remote;
  const auto seen = log();
  // The refused tunnel counts as a failure to try again: one request and two repeats.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "CONNECT updates.example.org:443"), 3);
}

TEST_F(Download, ExactlyTheSizeMustArrive) {
  const std::string body(3000, 'b');
  routes({{"/file", {{{"body", body}}}}});
  // Downloads /file for a stated size into a new file each time. On success it gives the digest of
  // the download and the first three bytes on disk, which shows that the bytes were both hashed
  // and written.
  const auto fetched = [&](std::int64_t size) {
    fixture::Scratch here;
    auto file = platform.createFile((here.path / "f").string());
    auto got = vusk::update::fetchFile(platform, https + "/file", size, *file.value, limits, {});
    file.value->finish(0600);
    return got.error ? *got.error
                     : got.value.sha256 + " " + fixture::read(here.path / "f").substr(0, 3);
  };
  EXPECT_EQ(fetched(3000), fixture::sha256(body) + " bbb");
  // Reading stops one byte past the size: how much more came is not known.
  EXPECT_EQ(fetched(2999), "downloaded more than 2999 bytes, want 2999");
  EXPECT_EQ(fetched(1000), "downloaded more than 1000 bytes, want 1000");
  EXPECT_EQ(fetched(3001), "downloaded 3000 bytes, want 3001");
}

TEST_F(Download, AServerWithoutATrustedCertificateIsRefused) {
  routes({{"/feed.json", {{{"body", "{}"}}}}});
  // Has no certificate from the test CA, unlike the platform member, so the server's certificate
  // has no issuer it knows.
  Recording untrusting({"", ""});
  const auto got = vusk::update::fetchDocument(untrusting, https + "/feed.json", 100, limits, {});
  ASSERT_TRUE(got.error);
  EXPECT_TRUE(got.error->starts_with("GET " + https + "/feed.json: SSL certificate problem"))
      << *got.error;
}

TEST_F(Download, ChecksAndInstallsASignedUpdateFromTheServer) {
  const fixture::Keys keys;
  const std::string key = keys.publicBase64();
  const std::string archive =
      fixture::gzip(fixture::tar({{.name = "vemra", .mode = 0755, .data = "program 1.4.0"}}));
  fixture::write(scratch->path / "v1.4.0.tar.gz", archive);
  // The signature is over a statement with the kind, version and digest of the archive, not over
  // the manifest. The from part is empty for a full archive.
  const nlohmann::json manifest = {{"version", "1.4.0"},
                                   {"url", https + "/v1.4.0.tar.gz"},
                                   {"size", archive.size()},
                                   {"signature2", keys.signFile("archive", "1.4.0", "", archive)}};
  routes({{"/updates/update-windows-amd64.json", {{{"body", manifest.dump()}}}},
          {"/v1.4.0.tar.gz", {{{"file", (scratch->path / "v1.4.0.tar.gz").string()}}}}});
  fixture::Scratch here;
  // A named variable because the settings keep only a view of it; a temporary would be gone before
  // check() reads it.
  const std::string feed = https + "/updates/update-windows-amd64.json";
  const auto context = installedAt(here.path, feed, key);
  ASSERT_TRUE(vusk::update::enabled(context));
  auto offer = vusk::update::check(context, {});
  ASSERT_FALSE(offer.error) << *offer.error;
  ASSERT_TRUE(offer.value);
  const auto done = vusk::update::install(context, *offer.value, {});
  ASSERT_FALSE(done.error) << *done.error;
  EXPECT_EQ(fixture::read(here.path / "Vemra/vemra"), "program 1.4.0");
  // The replaced version stays in a folder inside the installation, next to a note with the new
  // version and the one it came from.
  EXPECT_EQ(fixture::read(here.path / "Vemra/.vusk-previous/vemra"), "program 1.3.5");
  EXPECT_EQ(fixture::read(here.path / "Vemra/.vusk-previous/update"), "1.4.0\nfrom 1.3.5\n");
  EXPECT_EQ(requests("/v1.4.0.tar.gz"), 1);
}

TEST_F(Download, ADeltaFromAnotherVersionFallsBackToTheArchive) {
  const fixture::Keys keys;
  const std::string key = keys.publicBase64();
  const std::string archive =
      fixture::gzip(fixture::tar({{.name = "vemra", .mode = 0755, .data = "program 1.4.0"}}));
  fixture::Delta wrong;
  // The manifest offers this delta for 1.3.5, with a size and signature that fit the bytes, so the
  // download passes those checks. Only reading its contents shows the mismatch, and install() must
  // then go on to the archive instead of failing.
  wrong.from = "1.3.4";  // its contents start from another version than its offer says
  wrong.added("vemra", "program 1.4.0", 0755);
  const std::string delta = wrong.file();
  fixture::write(scratch->path / "fallback.tar.gz", archive);
  fixture::write(scratch->path / "fallback.delta", delta);
  const nlohmann::json manifest = {
      {"version", "1.4.0"},
      {"url", https + "/fallback.tar.gz"},
      {"size", archive.size()},
      {"signature2", keys.signFile("archive", "1.4.0", "", archive)},
      {"deltas",
       {{{"from", "1.3.5"},
         {"url", https + "/fallback.delta"},
         {"size", delta.size()},
         {"signature2", keys.signFile("delta", "1.4.0", "1.3.5", delta)}}}}};
  routes({{"/fallback.json", {{{"body", manifest.dump()}}}},
          {"/fallback.delta", {{{"file", (scratch->path / "fallback.delta").string()}}}},
          {"/fallback.tar.gz", {{{"file", (scratch->path / "fallback.tar.gz").string()}}}}});
  fixture::Scratch here;
  const std::string feed = https + "/fallback.json";
  const auto context = installedAt(here.path, feed, key);
  auto offer = vusk::update::check(context, {});
  ASSERT_TRUE(offer.value) << offer.error.value_or("");
  const auto done = vusk::update::install(context, *offer.value, {});
  ASSERT_FALSE(done.error) << *done.error;
  EXPECT_EQ(fixture::read(here.path / "Vemra/vemra"), "program 1.4.0");
  const auto seen = log();
  // The index of the first request for the path, or the length of the log if there is none. The
  // two counts below make sure both are there before their order is compared.
  const auto at = [&](const std::string& path) {
    return std::find_if(
               seen.begin(), seen.end(),
               [&](const std::string& line) { return line.starts_with("GET " + path + " "); }) -
           seen.begin();
  };
  EXPECT_EQ(requests("/fallback.delta"), 1);
  EXPECT_EQ(requests("/fallback.tar.gz"), 1);
  EXPECT_LT(at("/fallback.delta"), at("/fallback.tar.gz"));  // the delta first, then the archive
}

}  // namespace
