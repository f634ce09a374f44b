// The configuration readers of the NSAPI host (obj.conf) and of the ISAPI
// extension (isapibridge.ini).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "objconf.h"
#include "props.h"

// The text mixes a comment line, a CRLF ending, leading blanks and a blank line, none of which may
// become a directive or shift the count: the Service directive sits on the sixth physical line, so
// its recorded line is 6.
TEST(ObjConf, ReadsInitsObjectsAndServiceParameters) {
  const std::string text =
      "# a comment\n"
      "Init fn=\"load-modules\" shlib=\"/x/libnsbridge36.so\" funcs=\"tw_init,tw_proxy\"\r\n"
      "  Init fn=tw_init\n"
      "\n"
      "<Object ppath=\"/tarnwick/*\">\n"
      "Service fn=\"tw_proxy\" TarnwickCluster=\"a:1,b:2\" PathTrim=\"/tarnwick\" Empty=\"\"\n"
      "</Object>\n"
      "<Object name=\"cgi\">\n"
      "NameTrans fn=x\n"
      "</Object>\n";
  objconf::Config cfg;
  std::string err;
  ASSERT_TRUE(objconf::parse(text, &cfg, &err)) << err;
  // Only the two Init lines outside any object count here; the NameTrans inside the "cgi" object
  // goes to that object.
  ASSERT_EQ(cfg.inits.size(), 2u);
  EXPECT_EQ(*cfg.inits[0].find("funcs"), "tw_init,tw_proxy");
  EXPECT_EQ(*cfg.inits[1].find("fn"), "tw_init");
  ASSERT_EQ(cfg.objects.size(), 2u);
  const objconf::Directive& svc = cfg.objects[0].directives.at(0);
  EXPECT_EQ(svc.kind, "Service");
  EXPECT_EQ(svc.line, 6);
  // The four parameters are fn, TarnwickCluster, PathTrim and Empty in file order, so fn is kept
  // as a parameter and index 1 is the cluster list with its quotes removed.
  ASSERT_EQ(svc.params.size(), 4u);
  EXPECT_EQ(svc.params[1], (std::pair<std::string, std::string>("TarnwickCluster", "a:1,b:2")));
  // Empty="" gives a present parameter with an empty value, since find's result is dereferenced
  // here.
  EXPECT_EQ(*svc.find("Empty"), "");
  EXPECT_EQ(cfg.objects[1].name, "cgi");
}

// Each case checks both the refusal and the exact message. An <Object> left open is reported at
// the line of its opening tag, not at the end of the file.
TEST(ObjConf, RefusesMalformedFilesWithTheLine) {
  const struct {
    const char* text;
    const char* err;
  } cases[] = {
      {"Init fn=\"x\n", "line 1: unterminated quote"},
      {"Init fn\n", "line 1: expected name=value"},
      {"Init shlib=a\n", "line 1: Init without fn"},
      {"Service fn=x\n", "line 1: Service outside <Object>"},
      {"<Object ppath=\"/a/*\">\n<Object ppath=\"/b\">\n", "line 2: nested <Object>"},
      {"</Object>\n", "line 1: </Object> without <Object>"},
      {"<Object ppath=\"/a/*\">\n", "line 1: <Object> not closed"},
      {"<Object ppath=\"/a/*\"\n", "line 1: <Object> not closed by '>'"},
      {"<Object>\n", "line 1: <Object> without ppath or name"},
      {"Init fn=\"a\"b\n", "line 1: text after a quoted value"},
      {"<Object ppath=\"/a\">\nInit fn=x\n</Object>\n", "line 2: Init inside <Object>"},
  };
  for (const auto& c : cases) {
    objconf::Config cfg;
    std::string err;
    EXPECT_FALSE(objconf::parse(c.text, &cfg, &err)) << c.text;
    EXPECT_EQ(err, c.err) << c.text;
  }
  objconf::Config cfg;
  std::string err;
  // "Init fn=" plus kMaxLine letters is longer than kMaxLine, and the whole file is refused.
  EXPECT_FALSE(objconf::parse("Init fn=" + std::string(objconf::kMaxLine, 'a') + "\n", &cfg, &err));
  EXPECT_EQ(err, "line 1: line too long");
}

TEST(ObjConf, PpathMatching) {
  EXPECT_TRUE(objconf::ppathMatches("/tw/*", "/tw/x"));
  EXPECT_TRUE(objconf::ppathMatches("/tw/*", "/tw/"));
  EXPECT_FALSE(objconf::ppathMatches("/tw/*", "/tw"));
  EXPECT_FALSE(objconf::ppathMatches("/tw/*", "/twx"));
  EXPECT_TRUE(objconf::ppathMatches("/exact", "/exact"));
  EXPECT_FALSE(objconf::ppathMatches("/exact", "/exact/"));
}

TEST(IsapiProps, LinesCommentsTrimmingAndLaterKeys) {
  isapiprops::Props p;
  std::string err;
  ASSERT_TRUE(
      isapiprops::parse("# TarnwickHost=no\n"
                        "  TarnwickHost=a.example \t\r\n"
                        "x=\n"        // under three characters once trimmed: ignored
                        "ab\n"        // short: ignored
                        "NoEquals\n"  // no "=": ignored
                        "ErrorPage=http://h/?a=b\n"
                        "TarnwickHost=b.example\n"
                        "Key=",
                        &p, &err));
  // The three keys are TarnwickHost, ErrorPage and Key. The later TarnwickHost line replaces the
  // earlier one, and the last line counts even without a newline.
  EXPECT_EQ(p.size(), 3u);
  EXPECT_EQ(p["TarnwickHost"], "b.example");
  EXPECT_EQ(p["ErrorPage"], "http://h/?a=b");  // the value is everything after the first "="
  EXPECT_EQ(p["Key"], "");
}

TEST(IsapiProps, LongLinesAndMissingFiles) {
  isapiprops::Props p;
  std::string err;
  // "K=" plus kMaxLine-2 letters is exactly kMaxLine characters before the CRLF, and the value is
  // kept whole.
  EXPECT_TRUE(
      isapiprops::parse("K=" + std::string(isapiprops::kMaxLine - 2, 'v') + "\r\n", &p, &err));
  EXPECT_EQ(p["K"].size(), isapiprops::kMaxLine - 2);
  // A longer line is skipped alone, and said so; the lines around it stand.
  std::vector<std::string> skipped;
  EXPECT_TRUE(isapiprops::parse(
      "TarnwickHost=app\nK=" + std::string(isapiprops::kMaxLine - 1, 'v') + "\nTarnwickPort=7002\n",
      &p, &err, &skipped));
  // p still held K from the parse above, so a count of 0 shows that parse starts from an empty
  // map.
  EXPECT_EQ(p.count("K"), 0u);
  EXPECT_EQ(p["TarnwickHost"], "app");
  EXPECT_EQ(p["TarnwickPort"], "7002");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].rfind("Prop file entry too long: line 2", 0), 0u) << skipped[0];
  EXPECT_FALSE(isapiprops::load("/nonexistent/isapibridge.ini", &p, &err));
  EXPECT_EQ(err, "Cannot open properties file: /nonexistent/isapibridge.ini");
  // mkstemp replaces the Xs and opens the file, so load reads a real file on disk.
  char path[] = "/tmp/twpropsXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  std::fputs("CookieName=JSESSION\n", f);
  std::fclose(f);
  EXPECT_TRUE(isapiprops::load(path, &p, &err));
  EXPECT_EQ(p["CookieName"], "JSESSION");
  std::remove(path);
}
