// The package model's answers from a local description, and the local path
// of the dependency walk.
#include "N.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Classpath.h"
#include "Properties.h"
#include "StringList.h"
#include "debug.h"
#include "http_fixture.h"
#include "launcher_testdir.h"

namespace {

// Copies the elements in order; the tests also pass Classpath values here.
std::vector<std::string> items(const StringList& l) {
  std::vector<std::string> out;
  for (int i = 0; i < l.getCount(); ++i) out.push_back(l.getElement(i));
  return out;
}

class NTest : public ::testing::Test {
 protected:
  // A package "app" whose local description is osd.
  std::unique_ptr<N> package(const std::string& osd, const std::string& name = "app") {
    // Each call writes index.osd into dir/name and builds the package for that directory; EXPECT
    // rather than ASSERT because gtest's ASSERT needs a void function, so n is still returned
    // after a failed load.
    dir.write(name + "/index.osd", osd);
    auto n = std::make_unique<N>(("http://h:7001/drp-exports/" + name).c_str(),
                                 (dir / name).c_str(), nullptr);
    EXPECT_EQ(0, n->loadLocalOSD());
    return n;
  }
  LauncherTestDir dir;
};

// Both constructors give the URL with a trailing slash, and equality and hash code follow it.
// Before anything is loaded the download size is -1, and loadLocalOSD returns 1 when /x holds no
// description. A URL longer than N::kMaxUrl throws; find 0 checks only the message's start.
TEST_F(NTest, UrlGetsSlashAndIsTheKey) {
  N a("http://h:7001/drp-exports/app", "/x", nullptr);
  N b("h", 7001, "drp-exports/app", "/x", nullptr);
  EXPECT_STREQ("http://h:7001/drp-exports/app/", a.getUrl());
  EXPECT_STREQ("http://h:7001/drp-exports/app/", b.getUrl());
  EXPECT_TRUE(a.isEqual(b));
  EXPECT_EQ(a.hashCode(), b.hashCode());
  EXPECT_EQ(-1, a.getDownloadSize());
  EXPECT_EQ(1, a.loadLocalOSD());  // nothing installed
  std::string longUrl = "http://h/" + std::string(N::kMaxUrl, 'a');
  EXPECT_EQ(0u, thrown([&] { N n(longUrl.c_str(), "/x", nullptr); }).find("package URL too long"));
}

TEST_F(NTest, NameVersionAndType) {
  struct Case {
    const char* osd;
    const char* name;
    const char* version;
    int type;
  } cases[] = {
      {"<SOFTPKG NAME=\"app\" VERSION=\"1.2\" TARNWICK-PACKAGETYPE=\"Application\"/>", "app", "1.2",
       N::Application},
      {"<softpkg name=\"a\" tarnwick-packagetype=\"applet\"/>", "a", nullptr, N::Applet},
      {"<SOFTPKG TARNWICK-PACKAGETYPE=\"LIBRARY\"/>", "__unknown__", nullptr, N::Library},
      {"<SOFTPKG NAME=\"x\"/>", "x", nullptr, N::Unknown},
      {"<OTHER/>", "__unknown__", nullptr, N::Unknown},
  };
  for (const Case& c : cases) {
    auto n = package(c.osd);
    EXPECT_STREQ(c.name, n->getPackageName()) << c.osd;
    if (c.version)
      EXPECT_STREQ(c.version, n->getPackageVersion()) << c.osd;
    else
      EXPECT_EQ(nullptr, n->getPackageVersion()) << c.osd;
    EXPECT_EQ(c.type, n->getPackageType()) << c.osd;
  }
}

TEST_F(NTest, MainClassAndItsErrors) {
  auto n = package(
      "<SOFTPKG><IMPLEMENTATION><TARNWICK-MAINCLASS "
      "VALUE=\"demo.Main\"/></IMPLEMENTATION></SOFTPKG>");
  EXPECT_EQ("demo.Main", n->getMainClass());

  // The messages name each missing level, SOFTPKG, IMPLEMENTATION, TARNWICK-MAINCLASS, and the
  // local file; a MAINCLASS without VALUE reads as a missing tag.
  std::string d = dir / "app";
  struct Case {
    const char* osd;
    std::string message;
  } cases[] = {
      {"<OTHER/>", "cannot find 'SOFTPKG' tag in local file " + d + "/index.osd"},
      {"<SOFTPKG/>", "cannot find 'IMPLEMENTATION' tag in local file " + d + "/index.osd"},
      {"<SOFTPKG><IMPLEMENTATION/></SOFTPKG>",
       "cannot find 'TARNWICK-MAINCLASS' tag in local file " + d + "/index.osd"},
      {"<SOFTPKG><IMPLEMENTATION><TARNWICK-MAINCLASS/></IMPLEMENTATION></SOFTPKG>",
       "cannot find 'TARNWICK-MAINCLASS' tag in local file " + d + "/index.osd"},
  };
  for (const Case& c : cases) {
    // Loading succeeds for each case; the error comes only when the main class is asked for.
    auto bad = package(c.osd);
    EXPECT_EQ(c.message, thrown([&] { bad->getMainClass(); })) << c.osd;
  }
}

TEST_F(NTest, ContributionsToClasspathPropertiesAndArguments) {
  auto n = package(
      "<SOFTPKG TARNWICK-PACKAGETYPE=\"Library\">"
      "<IMPLEMENTATION><TARNWICK-CLASSPATH VALUE=\"a.jar;lib/b.jar:c\"/></IMPLEMENTATION>"
      "<SYSTEMPROPS><PARAM NAME=\"p\" VALUE=\"1\"/><PARAM NAME=\"q\"/><PARAM NAME=\"p\" "
      "VALUE=\"2\"/>"
      "</SYSTEMPROPS>"
      "<PARAMETERS><PARAM VALUE=\"-x\"/><PARAM/><OTHER VALUE=\"no\"/><PARAM "
      "VALUE=\"y\"/></PARAMETERS>"
      "</SOFTPKG>");
  Classpath cp;
  Properties props;
  StringList args;
  n->addClasspath(&cp);
  n->addSystemProps(&props);
  n->addArgv(&args);
  std::string d = dir / "app";
  // The class path VALUE is split at both ';' and ':' and each piece is put under the package
  // directory.
  EXPECT_EQ((std::vector<std::string>{d + "/a.jar", d + "/lib/b.jar", d + "/c"}), items(cp));
  EXPECT_STREQ("2", props.getProp("p"));  // the later value wins
  // A PARAM without VALUE sets no property; in PARAMETERS only PARAM elements with a VALUE become
  // arguments, in their order.
  EXPECT_EQ(nullptr, props.getProp("q"));
  EXPECT_EQ((std::vector<std::string>{"-x", "y"}), items(args));

  // No class path declaration: the entry "none"; types other than
  // Application and Library give no arguments.
  for (const char* type : {"Applet", "Other"}) {
    auto m =
        package(std::string("<SOFTPKG TARNWICK-PACKAGETYPE=\"") + type +
                "\"><IMPLEMENTATION/><PARAMETERS><PARAM VALUE=\"-x\"/></PARAMETERS></SOFTPKG>");
    Classpath cp2;
    StringList args2;
    m->addClasspath(&cp2);
    m->addArgv(&args2);
    // d is still the "app" directory, since package() uses that name by default.
    EXPECT_EQ((std::vector<std::string>{d + "/none"}), items(cp2)) << type;
    EXPECT_EQ(0, args2.getCount()) << type;
  }
}

TEST_F(NTest, Dependencies) {
  struct Case {
    const char* href;
    const char* url;   // expected, or null when it throws
    const char* name;  // expected name, or the message when it throws
  } cases[] = {
      {"http://h/drp-exports/util/", "http://h/drp-exports/util/", "util"},
      {"http://h/drp-exports/util", "http://h/drp-exports/util/", "util"},
      {"util", nullptr, "malformed DEPENDENCY url: 'util'"},
      {"/util/", nullptr, "malformed DEPENDENCY url: '/util'"},
      {"http://h/drp-exports/..", nullptr,
       "refusing DEPENDENCY url 'http://h/drp-exports/../': its directory name '..' is not a plain "
       "name"},
      {"http://h/drp-exports/.", nullptr,
       "refusing DEPENDENCY url 'http://h/drp-exports/./': its directory name '.' is not a plain "
       "name"},
      {"http://h/drp-exports//", nullptr,
       "refusing DEPENDENCY url 'http://h/drp-exports//': its directory name '' is not a plain "
       "name"},
      {"http://h/drp-exports/a\nb", nullptr,
       "refusing DEPENDENCY url 'http://h/drp-exports/a\\x0ab/': its directory name 'a\\x0ab' is "
       "not a plain name"},
      {"http://h/drp-exports/x\x7f", nullptr,
       "refusing DEPENDENCY url 'http://h/drp-exports/x\\x7f/': its directory name 'x\\x7f' is not "
       "a plain name"},
  };
  for (const Case& c : cases) {
    auto n = package(std::string("<SOFTPKG><DEPENDENCY><CODEBASE HREF=\"") + c.href +
                     "\"/></DEPENDENCY></SOFTPKG>");
    std::string url, name;
    if (c.url) {
      ASSERT_EQ(1, n->getDependency(0, url, name)) << c.href;
      EXPECT_EQ(c.url, url);
      EXPECT_EQ(c.name, name);
      // Only one DEPENDENCY exists, so index 1 returns 0.
      EXPECT_EQ(0, n->getDependency(1, url, name));
    } else {
      EXPECT_EQ(c.name, thrown([&] { n->getDependency(0, url, name); })) << c.href;
    }
  }
  auto n = package("<SOFTPKG><DEPENDENCY/><DEPENDENCY><CODEBASE/></DEPENDENCY></SOFTPKG>");
  std::string url, name;
  // Both messages end with a line number; only their starts are compared.
  EXPECT_EQ(0u, thrown([&] {
                  n->getDependency(0, url, name);
                }).find("DEPENDENCY has no CODEBASE (line "));
  EXPECT_EQ(0u,
            thrown([&] { n->getDependency(1, url, name); }).find("CODEBASE has no HREF (line "));
  auto none = package("<OTHER/>");
  // A description without SOFTPKG has no dependencies.
  EXPECT_EQ(0, none->getDependency(0, url, name));
}

// A graph installed on disk: top -> first, second; first -> second, top.
class LocalWalkTest : public NTest {
 protected:
  void SetUp() override {
    // The graph has a cycle: top -> first -> top.
    install("top", "first", "second");
    install("first", "second", "top");
    install("second", nullptr, nullptr);
  }
  void install(const std::string& name, const char* dep1, const char* dep2) {
    // Each package is an Application with class path name.jar, one argument name-arg and a
    // DEPENDENCY per non-null name.
    std::string osd = "<SOFTPKG NAME=\"" + name + "\" TARNWICK-PACKAGETYPE=\"Application\">" +
                      "<IMPLEMENTATION><TARNWICK-CLASSPATH VALUE=\"" + name +
                      ".jar\"/></IMPLEMENTATION>" + "<PARAMETERS><PARAM VALUE=\"" + name +
                      "-arg\"/></PARAMETERS>";
    for (const char* d : {dep1, dep2})
      if (d)
        osd += std::string("<DEPENDENCY><CODEBASE HREF=\"http://h:7001/drp-exports/") + d +
               "\"/></DEPENDENCY>";
    dir.write(name + "/index.osd", osd + "</SOFTPKG>");
  }
  std::string url(const std::string& name) { return "http://h:7001/drp-exports/" + name + "/"; }
};

TEST_F(LocalWalkTest, NumbersAndOrdersDepthFirst) {
  N top(url("top").c_str(), (dir / "top").c_str(), nullptr);
  top.setRecordUpdateLog(1);
  Classpath cp;
  Properties props;
  StringList resolved, args;
  // neb.package.0 is set by hand for top; the walk numbers the packages it visits from 1 on, each
  // with neb.package.N and neb.url.N.
  props.addProp("neb.update", "false");
  props.addProp("neb.package.0", "top");
  int count = 0;
  EXPECT_EQ(0, top.loadLocalSubNebs(&props, &cp, &resolved, &args, &count));
  // The local path starts with an empty resolved list, so the dependency
  // back to top is visited once more (under first).
  EXPECT_EQ(3, count);
  // Visit order: first under top, second and top under first; from the second top on, first and
  // second are already resolved and are not entered again, and top's own dependency on second is
  // skipped the same way.
  EXPECT_STREQ("first", props.getProp("neb.package.1"));
  EXPECT_STREQ(url("first").c_str(), props.getProp("neb.url.1"));
  EXPECT_STREQ("second", props.getProp("neb.package.2"));
  EXPECT_STREQ("top", props.getProp("neb.package.3"));
  EXPECT_EQ((std::vector<std::string>{dir / "top/top.jar", dir / "first/first.jar",
                                      dir / "second/second.jar", dir / "top/top.jar"}),
            items(cp));
  EXPECT_EQ((std::vector<std::string>{"top-arg", "first-arg", "second-arg", "top-arg"}),
            items(args));
  EXPECT_EQ((std::vector<std::string>{url("first"), url("second"), url("top")}), items(resolved));
  // With neb.update false the log of second ends in STATUS 2.
  EXPECT_EQ("NEB_HOST: h\nNEB_PORT: 7001\nUPDATE_FILE_COUNT: 0\nUPDATE_BYTE_COUNT: 0\nSTATUS: 2\n",
            dir.read("second/update.log"));
}

TEST_F(LocalWalkTest, UpdateWantedLogsFailureAndMissingDependencyFails) {
  N top(url("top").c_str(), (dir / "top").c_str(), nullptr);
  top.setRecordUpdateLog(1);
  Classpath cp;
  Properties props;
  StringList resolved, args;
  int count = 0;
  // Here props lacks neb.update; the log of top records STATUS 1 and a failure reason. The return
  // value is not checked.
  top.loadLocalSubNebs(&props, &cp, &resolved, &args, &count);
  EXPECT_EQ(
      "NEB_HOST: h\nNEB_PORT: 7001\nUPDATE_FILE_COUNT: 0\nUPDATE_BYTE_COUNT: 0\nSTATUS: 1\n"
      "FAILURE_REASON: java.net.ConnectException\n",
      dir.read("top/update.log"));

  std::filesystem::remove_all(dir / "second");
  // A fresh resolved list makes the walk enter the dependencies again, and the missing second
  // stops it with an error naming its index.osd; props, cp and args still hold the first walk's
  // entries.
  StringList resolved2;
  count = 0;
  EXPECT_EQ("cannot load local OSD file: " + dir / "second" + "/index.osd",
            thrown([&] { top.loadLocalSubNebs(&props, &cp, &resolved2, &args, &count); }));
}

}  // namespace
