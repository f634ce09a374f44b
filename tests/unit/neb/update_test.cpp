// Fetching documents and files, the index tables, and N::update/commit
// against a scripted server on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Document.h"
#include "Hashtable.h"
#include "N.h"
#include "StringHash.h"
#include "XEntry.h"
#include "debug.h"
#include "drp.h"
#include "http_fixture.h"
#include "launcher_testdir.h"
#include "posix_io.h"

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;  // path, content

// Drives the package updater against local HTTP servers. idOf, fileLine and indexOf build index
// documents whose IDs are MD5 identifiers of each file's content, and the servers publish them.
// Lower-level tests call index2hashtable, diffSize and isSafeRelativePath directly, and FetchTest
// walks loadRemoteXML and getFile through their failure messages. UpdateTest runs N's load, update
// and commit sequence, then checks the installed files, update.log, the requests the server saw
// and that no staging directory is left. Faults come from scripted server answers, the posix_io
// fault hook and a file-size limit.
std::string idOf(const std::string& content) {
  return md5Identifier(reinterpret_cast<const unsigned char*>(content.data()),
                       static_cast<unsigned>(content.size()));
}

std::string fileLine(const std::string& name, const std::string& content) {
  return "<FILE PATH=\"" + name + "\" SIZE=\"" + std::to_string(content.size()) + "\" ID=\"" +
         idOf(content) + "\"/>\n";
}

// An index listing files in the given order; "dir/name" paths go into one
// DIR element per directory.
std::string indexOf(const Files& files) {
  // root collects files with no slash, and dirs collects DIR elements. open names the DIR element
  // still open, so only consecutive files of one directory share an element; a directory that
  // reappears later gets a second DIR with the same path.
  std::string root, dirs, open;
  for (const auto& f : files) {
    size_t slash = f.first.rfind('/');
    if (slash == std::string::npos) {
      root += fileLine(f.first, f.second);
      continue;
    }
    std::string d = f.first.substr(0, slash);
    if (d != open) {
      if (!open.empty()) dirs += "</DIR>\n";
      dirs += "<DIR PATH=\"" + d + "\">\n";
      open = d;
    }
    // Inside a DIR only the part after the last slash is written: "d1/f4" becomes FILE PATH="f4"
    // in DIR PATH="d1".
    dirs += fileLine(f.first.substr(slash + 1), f.second);
  }
  if (!open.empty()) dirs += "</DIR>\n";
  // All root files come before all DIR elements, whatever their order in the list.
  return "<!-- Tarnwick DRP Index -->\n<INDEX>\n" + root + dirs + "</INDEX>\n";
}

std::unique_ptr<Document> parse(std::string text) {
  // text is taken by value, so the pointer handed to Document is to a writable buffer owned by
  // this call.
  return std::make_unique<Document>(&text[0], static_cast<int>(text.size()));
}

TEST(IndexTable, PrefixRulesAndDiffSize) {
  auto doc = parse(
      "<INDEX><FILE PATH=\"a\" SIZE=\"1\" ID=\"i1\"/>"
      "<DIR PATH=\"lib\"><FILE PATH=\"b\" SIZE=\"2\" ID=\"i2\"/><OTHER PATH=\"o\" SIZE=\"1\" "
      "ID=\"x\"/></DIR>"
      "<DIR><FILE PATH=\"skipped\" SIZE=\"1\" ID=\"x\"/></DIR>"
      "<FILE PATH=\"c\" SIZE=\"4\" ID=\"i3\"/>"
      "<FILE PATH=\"nosize\" ID=\"x\"/>"
      "<FILE PATH=\"c\" SIZE=\"8\" ID=\"i4\"/></INDEX>");
  // Three entries are expected. "a" is one. "lib/b" is another, while the OTHER element, the DIR
  // without a PATH together with its file, and the FILE without SIZE are all skipped. "lib/c" is
  // the third, because a FILE after the closing DIR keeps the "lib" prefix.
  Hashtable remote(10), local(10);
  index2hashtable(doc.get(), &remote);
  EXPECT_EQ(3, remote.size());
  StringHash a("a"), b("lib/b"), c("lib/c");
  ASSERT_NE(nullptr, remote.get(&a));
  ASSERT_NE(nullptr, remote.get(&b));
  ASSERT_NE(nullptr, remote.get(&c));  // a FILE after a DIR keeps its prefix
  EXPECT_EQ(8, static_cast<XEntry*>(remote.get(&c))->getSize());  // the later one wins
  // With local empty, every remote entry counts: 1 + 2 + 8 = 11.
  EXPECT_EQ(1 + 2 + 8, diffSize(&remote, &local));
  local.put(new StringHash("a"), new XEntry("a", "i1", 1));
  local.put(new StringHash("lib/b"), new XEntry("lib/b", "changed", 2));
  // Now "a" matches by ID, and "lib/b" is present locally with another ID. Only lib/b (2) and the
  // missing lib/c (8) count: 10. An entry counts when it is missing locally or its ID differs.
  EXPECT_EQ(10, diffSize(&remote, &local));

  Hashtable none(10);
  auto noIndex = parse("<OTHER/>");
  index2hashtable(noIndex.get(), &none);
  // A document with no INDEX element adds nothing.
  EXPECT_EQ(0, none.size());
}

TEST(IndexTable, SafeRelativePaths) {
  struct Case {
    const char* path;
    bool safe;
  } cases[] = {
      {"a", true},
      {"lib/a.jar", true},
      {"a..b/c", true},
      {".hidden", true},
      {"", false},
      {"/etc/passwd", false},
      {"../x", false},
      {"lib/../../x", false},
      {"lib/..", false},
      {"a\\b", false},
      {"a//b", false},
      {"./a", false},
      {"a/", false},
      {".neb-staging/x", false},
      {"lib/.neb-staging", true},
      {"a\nSTATUS: 0", false},
      {"a\rb", false},
      {"a\x01", false},
      {"a\x1f", false},
      {"a\x7f", false},
      {"caf\xc3\xa9", true},
  };
  // The table fixes the rule. A path must be non-empty and must not start with a slash. It may
  // have no empty, "." or ".." component, no backslash, no control byte or DEL, no trailing slash
  // and no top-level .neb-staging. Bytes above 0x7f pass.
  for (const Case& c : cases) EXPECT_EQ(c.safe, isSafeRelativePath(c.path)) << c.path;
}

class FetchTest : public ::testing::Test {
 protected:
  // doc serves the answer as index.osd, loads it and deletes the document at once, returning the
  // thrown message or "<nothing thrown>".
  std::string doc(const Answer& a) {
    srv.set("/drp-exports/app/index.osd", a);
    URL u((srv.base("app") + "index.osd").c_str());
    return thrown([&] { delete loadRemoteXML(&u, nullptr); });
  }
  // file serves the answer at "f" and downloads it to the path to. expect, when given, is the
  // index entry whose size and ID the download must match.
  std::string file(const Answer& a, const XEntry* expect, const std::string& to) {
    srv.set("/drp-exports/app/f", a);
    URL base(srv.base("app").c_str());
    return thrown([&] { getFile(base, "f", to.c_str(), nullptr, expect); });
  }
  MapServer srv;
  LauncherTestDir dir;
};

TEST_F(FetchTest, DocumentsOfEveryContentType) {
  // Upper-case, text/plain and empty content types all load, so the type is not checked.
  for (const char* type : {"text/xml", "TEXT/XML", "text/plain", ""}) {
    Answer a;
    a.body = "<SOFTPKG NAME=\"app\"/>";
    a.contentType = type;
    EXPECT_EQ("<nothing thrown>", doc(a)) << type;
  }
}

TEST_F(FetchTest, DocumentFailures) {
  std::string hp = "127.0.0.1/" + std::to_string(srv.port());
  Answer notFound;
  notFound.status = 404;
  EXPECT_EQ(0u, doc(notFound).find("Non-OK HTTP status: 404 from host/port " + hp + " at line "));
  Answer noLength;
  noLength.body = "<A/>";
  noLength.withLength = false;
  EXPECT_EQ(
      0u, doc(noLength).find("HTTP Content-Length needed for XML from host/port " + hp + " line "));
  Answer cut;
  cut.body = "<SOFTPKG NAME=\"app\"/>";
  cut.cutAfter = 5;
  EXPECT_EQ(0u, doc(cut).find("HTTP IO error from host/port " + hp + " at line "));
  Answer notXml;
  notXml.body = "plain words";
  // A body without tags gives an exact message with no location.
  EXPECT_EQ("No XML tags found in document", doc(notXml));

  // ClosedPort supplies a port nothing listens on, so the connect itself fails.
  ClosedPort closed;
  unsigned short dead = closed.port();
  URL u(("http://127.0.0.1:" + std::to_string(dead) + "/drp-exports/app/index.osd").c_str());
  EXPECT_EQ(
      0u,
      thrown([&] {
        delete loadRemoteXML(&u, nullptr);
      }).find("cannot connect to Brisel host/port 127.0.0.1/" + std::to_string(dead) + " line "));
}

TEST_F(FetchTest, DocumentLargerThanTheBoundIsRefusedBeforeItIsRead) {
  // Declared lengths around the bound: the refusal must come from the
  // length, not from the short body that follows.
  for (long long declared : {static_cast<long long>(kMaxDocumentBytes) + 1, 2000000000LL}) {
    // OneShotServer sends this raw response once. The second length checks that a value near two
    // billion is reported exactly as declared.
    OneShotServer peer(
        {"HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(declared) + "\r\n\r\n<A/>"});
    URL u(
        ("http://127.0.0.1:" + std::to_string(peer.port()) + "/drp-exports/app/index.xml").c_str());
    std::string message = thrown([&] { delete loadRemoteXML(&u, nullptr); });
    EXPECT_EQ(0u, message.find("document too large from host/port 127.0.0.1/" +
                               std::to_string(peer.port()) + ": " + std::to_string(declared) +
                               " bytes, at most "))
        << message;
  }
}

TEST_F(FetchTest, StalledPeerEndsInAReadTimeout) {
  // A server that accepts (the kernel's backlog does) but never answers.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // A zero port lets the kernel choose one, read back with getsockname. accept is never called, so
  // the connection completes in the backlog and the request is never answered.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, listen(fd, 4));
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  // The read timeout is shortened only for this call and restored before any check.
  URL::setTimeouts(URL::kDefaultConnectTimeout, 1);
  URL u(("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/drp-exports/app/index.osd")
            .c_str());
  std::string message = thrown([&] { delete loadRemoteXML(&u, nullptr); });
  URL::setTimeouts(URL::kDefaultConnectTimeout, URL::kDefaultReadTimeout);
  ::close(fd);
  // The stall shows up as a failure to parse the headers.
  EXPECT_EQ(0u, message.find("cannot parse HTTP headers host/port 127.0.0.1/")) << message;
}

TEST_F(FetchTest, FileChecksAndFailures) {
  const std::string body = "file content";
  XEntry good("f", idOf(body).c_str(), static_cast<int>(body.size()));
  // The sub/dir parents do not exist yet; getFile must create them.
  std::string to = dir / "sub/dir/f";
  Answer ok;
  ok.body = body;
  EXPECT_EQ("<nothing thrown>", file(ok, &good, to));
  EXPECT_EQ(body, dir.read("sub/dir/f"));

  // Messages quote the URL built from the base and "f", with the double slash.
  std::string url = "http://127.0.0.1:" + std::to_string(srv.port()) + "//drp-exports/app/f";
  Answer status;
  status.status = 500;
  EXPECT_EQ("getFile() HTTP status failure (500) to " + url, file(status, nullptr, to));
  Answer noLength = ok;
  noLength.withLength = false;
  EXPECT_EQ(0u,
            file(noLength, nullptr, to)
                .find("getFile() error: HTTP Content-Length needed from URL " + url + " line "));
  Answer cut = ok;
  cut.cutAfter = 4;
  // With cutAfter 4 the server sends 4 of the 12 bytes of "file content".
  EXPECT_EQ("network read failure, GetFile(): read only 4 of expected 12 from URL " + url,
            file(cut, nullptr, to));
  Answer other = ok;
  other.body = "file CONTENT";  // same size, other bytes
  EXPECT_EQ("getFile() digest mismatch for f: the index says " + idOf(body) + ", the download is " +
                idOf(other.body),
            file(other, &good, to));
  Answer longer = ok;
  longer.body = body + "!";
  // The 13-byte body is refused on size, and the message gives both the index size and the served
  // size.
  EXPECT_EQ("getFile() size mismatch for f: the index says 12 bytes, the server sends 13",
            file(longer, &good, to));
  // A plain file named blocker stands where getFile must create a directory.
  dir.write("blocker", "a file where a directory is needed");
  EXPECT_EQ("getFile cannot make directory " + dir / "blocker",
            file(ok, nullptr, dir / "blocker/f"));
}

// N::update and N::commit of a package "app" served by the MapServer.
class UpdateTest : public ::testing::Test {
 protected:
  static constexpr const char* kOsd = "<SOFTPKG NAME=\"app\" VERSION=\"1\"/>";

  // publish serves the package description, an index (from indexOf unless one is given), and each
  // file under its own path.
  void publish(const Files& files, const std::string& index = "") {
    srv.set("/drp-exports/app/index.osd", kOsd);
    srv.set("/drp-exports/app/index.xml", index.empty() ? indexOf(files) : index);
    for (const auto& f : files) srv.set("/drp-exports/app/" + f.first, f.second);
  }
  // One run of the update path for the package.
  std::string run() {
    // Each run builds a fresh N over dir/app. It loads the local and remote documents before
    // update and commit, and returns the thrown message or "<nothing thrown>". takeRequests is
    // called first, so a later takeRequests sees only this run's requests.
    N n(srv.base("app").c_str(), (dir / "app").c_str(), nullptr);
    n.setRecordUpdateLog(1);
    // connections is set per case by the first test and otherwise stays at the default.
    n.setFetchConnections(connections);
    srv.takeRequests();
    return thrown([&] {
      n.loadLocalOSD();
      n.loadLocalIndex();
      n.loadRemoteOSD();
      n.loadRemoteIndex();
      n.update();
      n.commit();
    });
  }
  // update.log exists because run turns on setRecordUpdateLog.
  std::string log() { return dir.read("app/update.log"); }
  std::string head() {
    // Every log begins with these host and port lines.
    return "NEB_HOST: 127.0.0.1\nNEB_PORT: " + std::to_string(srv.port()) + "\n";
  }

  int connections = N::kDefaultFetchConnections;
  MapServer srv;
  LauncherTestDir dir;
};

TEST_F(UpdateTest, FilesFetchedAtOnceLogAndFailAsOneAfterTheOther) {
  Files files;
  // Forty files spread over d0, d1 and d2 in turn, so indexOf opens a new DIR for every file.
  // Sizes run from 100 to 1543 bytes (100 + 39 * 37), each file filled with one letter.
  for (int i = 0; i < 40; ++i)
    files.emplace_back("d" + std::to_string(i % 3) + "/f" + std::to_string(i),
                       std::string(100 + i * 37, static_cast<char>('a' + i % 26)));
  publish(files);
  // Each case: the first run's log and outcome with one connection is what
  // every number of connections must give.
  struct Case {
    const char* what;
    std::function<void()> breakServer;
  };
  Answer refused;
  refused.status = 500;
  Answer cut;
  cut.body = files[25].second;
  // cut sends only the first 10 bytes of file 25.
  cut.cutAfter = 10;
  const Case cases[] = {
      {"all arrive", [] {}},
      {"one refused", [&] { srv.set("/drp-exports/app/" + files[17].first, refused); }},
      {"two broken",
       [&] {
         srv.set("/drp-exports/app/" + files[5].first, refused);
         srv.set("/drp-exports/app/" + files[25].first, cut);
       }},
  };
  for (const Case& c : cases) {
    publish(files);
    c.breakServer();
    std::string wantLog, wantMessage;
    // The run with one connection sets the expected log and message. Runs with 2, 8 and 64
    // connections must reproduce them exactly, so fetching in parallel changes neither the order
    // of log lines nor which failure is reported.
    for (int n : {1, 2, 8, 64}) {
      // Each run starts from an empty install, so every file is fetched again.
      std::filesystem::remove_all(dir / "app");
      connections = n;
      std::string message = run();
      if (n == 1) {
        wantLog = log();
        wantMessage = message;
        continue;
      }
      EXPECT_EQ(wantMessage, message) << c.what << ", connections " << n;
      EXPECT_EQ(wantLog, log()) << c.what << ", connections " << n;
      EXPECT_FALSE(dir.exists("app/.neb-staging")) << c.what;
      // On success every file is in place; on failure no index.xml was committed.
      if (message == "<nothing thrown>")
        for (const auto& f : files) EXPECT_EQ(f.second, dir.read("app/" + f.first)) << f.first;
      else
        EXPECT_FALSE(dir.exists("app/index.xml")) << c.what;
    }
    // Only "all arrive" starts with 'a', so it alone must log STATUS 0.
    EXPECT_NE(std::string::npos, wantLog.find(c.what[0] == 'a' ? "STATUS: 0\n" : "STATUS: 1\n"))
        << wantLog;
  }
}

TEST_F(UpdateTest, InstallThenNothingThenOnlyTheChange) {
  // Fetched in table order (bucket, then first storage), not index order:
  // "lib/x.jar" lands in bucket 3, "a" in 7 and "b" in 8.
  Files v1 = {{"b", "bee"}, {"a", "ay"}, {"lib/x.jar", std::string(70000, 'x')}};
  publish(v1);
  ASSERT_EQ("<nothing thrown>", run());
  for (const auto& f : v1) EXPECT_EQ(f.second, dir.read("app/" + f.first)) << f.first;
  // The log lists files in fetch order. The byte count is 70000 + 2 ("ay") + 3 ("bee") = 70005.
  EXPECT_EQ(head() +
                "UPDATE_FILE: lib/x.jar\nUPDATE_FILE: a\nUPDATE_FILE: b\nSTATUS: 0\n"
                "UPDATE_FILE_COUNT: 3\nUPDATE_BYTE_COUNT: 70005\n",
            log());
  EXPECT_FALSE(dir.exists("app/.neb-staging"));
  // The saved documents are the writer's form of the server's ones.
  EXPECT_NE(std::string::npos, dir.read("app/index.osd").find("SOFTPKG"));
  EXPECT_NE(std::string::npos, dir.read("app/index.xml").find(idOf(v1[2].second)));

  // With nothing changed, the second run fetches only the two documents and logs zero counts.
  ASSERT_EQ("<nothing thrown>", run());
  EXPECT_EQ((std::vector<std::string>{"/drp-exports/app/index.osd", "/drp-exports/app/index.xml"}),
            srv.takeRequests());
  EXPECT_EQ(head() + "STATUS: 0\nUPDATE_FILE_COUNT: 0\nUPDATE_BYTE_COUNT: 0\n", log());

  // A changed file is fetched; a file gone from the server stays; a local
  // edit of an unchanged file is not noticed.
  dir.write("app/a", "edited locally");
  // v2 drops "a" and changes "b". "bee, version 2" is the 14 bytes logged below.
  Files v2 = {{"b", "bee, version 2"}, {"lib/x.jar", v1[2].second}};
  publish(v2);
  ASSERT_EQ("<nothing thrown>", run());
  EXPECT_EQ((std::vector<std::string>{"/drp-exports/app/index.osd", "/drp-exports/app/index.xml",
                                      "/drp-exports/app/b"}),
            srv.takeRequests());
  EXPECT_EQ("bee, version 2", dir.read("app/b"));
  EXPECT_EQ("edited locally", dir.read("app/a"));
  EXPECT_EQ(head() + "UPDATE_FILE: b\nSTATUS: 0\nUPDATE_FILE_COUNT: 1\nUPDATE_BYTE_COUNT: 14\n",
            log());
}

TEST_F(UpdateTest, FailureMidwayLeavesInstalledVersionIntact) {
  // Every file changes in v2, and f3's body is cut partway.
  Files v1 = {{"f1", "one"}, {"f2", "two"}, {"f3", "three"}, {"f4", "four"}, {"f5", "five"}};
  publish(v1);
  ASSERT_EQ("<nothing thrown>", run());
  std::string index1 = dir.read("app/index.xml");

  Files v2;
  for (const auto& f : v1) v2.emplace_back(f.first, f.second + " changed in version 2");
  publish(v2);
  Answer broken;
  broken.body = v2[2].second;
  broken.cutAfter = 7;  // the connection ends in the middle of the third file
  srv.set("/drp-exports/app/f3", broken);
  std::string message = run();
  // "three changed in version 2" is 26 bytes, of which 7 arrive.
  EXPECT_EQ(0u, message.find("network read failure, GetFile(): read only 7 of expected 26"))
      << message;
  // f1 and f2 arrived, and the log lists f1 to f3 as attempted, yet every installed file keeps its
  // v1 content and the index is unchanged.
  for (const auto& f : v1) EXPECT_EQ(f.second, dir.read("app/" + f.first)) << f.first;
  EXPECT_EQ(index1, dir.read("app/index.xml"));
  EXPECT_FALSE(dir.exists("app/.neb-staging"));
  EXPECT_EQ(head() +
                "UPDATE_FILE: f1\nUPDATE_FILE: f2\nUPDATE_FILE: f3\nSTATUS: 1\n"
                "FAILURE_REASON: java.net.ConnectException:" +
                message + "\n",
            log());

  // Once f3 is served whole, the next run installs all of v2.
  srv.set("/drp-exports/app/f3", v2[2].second);
  ASSERT_EQ("<nothing thrown>", run());
  for (const auto& f : v2) EXPECT_EQ(f.second, dir.read("app/" + f.first)) << f.first;
}

TEST_F(UpdateTest, StaleIndexIsRefused) {
  Files v1 = {{"a", "alpha"}};
  publish(v1);
  ASSERT_EQ("<nothing thrown>", run());
  // The index promises new content, the server still sends the old bytes.
  publish({{"a", "ALPHA"}});
  srv.set("/drp-exports/app/a", "alpha");
  // The download no longer matches the new index ID, so both the installed file and the saved
  // index keep the old version.
  EXPECT_EQ(0u, run().find("getFile() digest mismatch for a"));
  EXPECT_EQ("alpha", dir.read("app/a"));
  EXPECT_NE(std::string::npos, dir.read("app/index.xml").find(idOf("alpha")));
}

TEST_F(UpdateTest, HostileIndexPathsAreRefused) {
  const char* hostile[] = {
      "<FILE PATH=\"../evil\" SIZE=\"1\" ID=\"x\"/>",
      "<FILE PATH=\"/tmp/evil\" SIZE=\"1\" ID=\"x\"/>",
      "<FILE PATH=\"a\\evil\" SIZE=\"1\" ID=\"x\"/>",
      "<DIR PATH=\"../..\"><FILE PATH=\"evil\" SIZE=\"1\" ID=\"x\"/></DIR>",
      "<DIR PATH=\"/tmp\"><FILE PATH=\"evil\" SIZE=\"1\" ID=\"x\"/></DIR>",
      "<DIR PATH=\"lib\"><FILE PATH=\"../../evil\" SIZE=\"1\" ID=\"x\"/></DIR>",
      // A newline would let the path forge a line in update.log.
      "<FILE PATH=\"evil\nSTATUS: 0\" SIZE=\"1\" ID=\"x\"/>",
      "<DIR PATH=\"li\rb\"><FILE PATH=\"evil\" SIZE=\"1\" ID=\"x\"/></DIR>",
      "<FILE PATH=\"ev\x01il\" SIZE=\"1\" ID=\"x\"/>",
      "<FILE PATH=\"ev\x7fil\" SIZE=\"1\" ID=\"x\"/>",
  };
  for (const char* entry : hostile) {
    // Each entry follows a valid "ok" entry. The refusal must come before any file is fetched, so
    // even "ok" is never installed.
    publish({{"ok", "fine"}}, std::string("<INDEX>") + fileLine("ok", "fine") + entry + "</INDEX>");
    std::string message = run();
    EXPECT_EQ(0u, message.find("refusing unsafe path in the index of " + srv.base("app")))
        << message;
    // Nothing was fetched at all.
    EXPECT_EQ(
        (std::vector<std::string>{"/drp-exports/app/index.osd", "/drp-exports/app/index.xml"}),
        srv.takeRequests());
    EXPECT_FALSE(dir.exists("app/ok"));
    // dir/evil is where "../evil", taken relative to app, would land.
    EXPECT_FALSE(dir.exists("evil"));
    // The refusal is one line, and update.log holds no forged line.
    EXPECT_EQ(std::string::npos, message.find_first_of("\r\n\x01\x7f")) << message;
    EXPECT_EQ(std::string::npos, dir.read("app/update.log").find("\nSTATUS: 0"))
        << dir.read("app/update.log");
  }
}

TEST_F(UpdateTest, CommitFailsWithoutWritableDirectory) {
  publish({{"a", "x"}});
  N n(srv.base("app").c_str(), (dir / "missing/app").c_str(), nullptr);
  n.loadRemoteOSD();
  n.loadRemoteIndex();
  // The parent of the install directory does not exist, so commit cannot open index.xml; the
  // message ends in a newline.
  EXPECT_EQ("cannot open local file " + dir / "missing/app/index.xml" + "\n",
            thrown([&] { n.commit(); }));
  N none(srv.base("app").c_str(), (dir / "app").c_str(), nullptr);
  // update on an N with no remote documents loaded fails at once.
  EXPECT_EQ(0u, thrown([&] { none.update(); }).find("ERROR: no remote XML loaded at "));
}

}  // namespace

namespace {

TEST_F(UpdateTest, FailedMoveIntoPlacePutsBackWhatWasMoved) {
  // A new file cannot be renamed into place (as into a directory on
  // another file system): the files moved into place before it must get
  // their old versions back.
  Files v1 = {{"r1", "one"}, {"r2", "two"}, {"r3", "three"}, {"r4", "four"}};
  publish(v1);
  ASSERT_EQ("<nothing thrown>", run());
  std::string index1 = dir.read("app/index.xml");
  const std::string blocked = dir / "app/sub/new";

  Files v2;
  for (const auto& f : v1) v2.emplace_back(f.first, f.second + " in version 2");
  v2.emplace_back("sub/new", "new file");
  // At least one changed root file is moved before "sub/new".
  Hashtable order(10);
  for (const auto& f : v2)
    order.put(new StringHash(f.first.c_str()), new XEntry(f.first.c_str(), "", 0));
  HashtableIterator it(&order, 1);
  ASSERT_STRNE("sub/new", static_cast<const char*>(*it.next()));

  publish(v2);
  // The hook fails only the rename of app/sub/new, with EXDEV; every other call gets 0 and
  // proceeds. It is cleared right after the run.
  posix_io::setFaultHook([&](posix_io::Op op, const std::string& path) {
    return op == posix_io::Op::kRename && path == blocked ? EXDEV : 0;
  });
  std::string message = run();
  posix_io::setFaultHook(nullptr);
  EXPECT_EQ("cannot move " + blocked + " into place: " + strerror(EXDEV), message);
  // Rollback: r1 to r4 hold their v1 content again, sub/new is absent, and the index and staging
  // directory are as before.
  for (const auto& f : v1) EXPECT_EQ(f.second, dir.read("app/" + f.first)) << f.first;
  EXPECT_FALSE(dir.exists("app/sub/new"));
  EXPECT_EQ(index1, dir.read("app/index.xml"));
  EXPECT_FALSE(dir.exists("app/.neb-staging"));
}

}  // namespace

namespace {

TEST_F(UpdateTest, DocumentsThatCannotBeSavedLeaveTheOldVersion) {
  Files v1 = {{"a", "one"}, {"b", "two"}};
  publish(v1);
  ASSERT_EQ("<nothing thrown>", run());
  std::string index1 = dir.read("app/index.xml");

  // Files of this run fit the size limit, the saved index does not: the
  // disk fills up after the files have arrived.
  Files v2 = {{"a", "ONE"}, {"b", "TWO"}};
  publish(v2);
  struct rlimit old;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
  struct rlimit small = old;
  // A 64-byte file size limit lets these small files through but not the saved index. SIGXFSZ is
  // ignored, so exceeding the limit makes the write fail instead of ending the test process.
  small.rlim_cur = 64;
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
  std::string message = run();
  // The limit and the signal handler are restored before any check.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(0u, message.find("cannot write local file " + dir / "app/index.xml")) << message;
  for (const auto& f : v1) EXPECT_EQ(f.second, dir.read("app/" + f.first)) << f.first;
  EXPECT_EQ(index1, dir.read("app/index.xml"));

  // With the limit lifted, the next run installs v2 and leaves neither the staging directory nor
  // index.xml.new behind.
  ASSERT_EQ("<nothing thrown>", run());
  for (const auto& f : v2) EXPECT_EQ(f.second, dir.read("app/" + f.first)) << f.first;
  EXPECT_FALSE(dir.exists("app/.neb-staging"));
  EXPECT_FALSE(dir.exists("app/index.xml.new"));
}

}  // namespace

namespace {

TEST_F(UpdateTest, TheUpdateLockIsNeverOpenedThroughASymbolicLink) {
  publish({{"a", "x"}});
  dir.mkdir("app");
  // The lock path is a symbolic link to dir/outside, which does not exist, so an open with create
  // through the link would make that file.
  dir.link(dir / "outside", "app/.neb-update.lock");
  N n(srv.base("app").c_str(), (dir / "app").c_str(), nullptr);
  n.loadRemoteOSD();
  n.loadRemoteIndex();
  // updateAndCommit must fail on the lock before anything is fetched: neither outside nor app/a
  // appears.
  std::string message = thrown([&] { n.updateAndCommit(1); });
  EXPECT_EQ(0u, message.find("cannot open the update lock " + dir / "app/.neb-update.lock: "))
      << message;
  EXPECT_FALSE(dir.exists("outside"));
  EXPECT_FALSE(dir.exists("app/a"));
}

}  // namespace
