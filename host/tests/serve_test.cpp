/*
 * Exercises the lookup that answers web view requests from files held in memory, using one small
 * front end for most cases. A path is normalised, matched against the file names and, failing
 * that, answered with the page or a 404; a range then selects part of the body. The expected
 * values also fix which headers go with each outcome.
 */
#include "shell/serve.hpp"

#include <gtest/gtest.h>

namespace {

// Names carry no leading slash, and scripts are listed without their .js ending. "index" is the
// page given for "/" and for unknown paths without an extension. "pdf.min" has a dot in its name,
// which shows that an exact match comes before the extension rule.
const vusk::File files[] = {
    {"index", "text/html; charset=utf-8", "<!doctype html>page"},
    {"app", "text/javascript; charset=utf-8", "export {}"},
    {"pdf.min", "text/javascript; charset=utf-8", "pdf"},
    {"assets/icon.png", "image/png", "0123456789"},
};
const vusk::Frontend frontend{files, "default-src 'none'"};

// Names are compared with exact case and the first match wins. A missing header gives an empty
// string, so it cannot be told from an empty one.
std::string header(const vusk::Served& served, std::string_view name) {
  for (const auto& [key, value] : served.headers) {
    if (key == name) return value;
  }
  return "";
}

TEST(Serve, AnswersByTheFrontEndsRules) {
  struct Case {
    const char* path;
    int status;
    const char* type;
    const char* body;
  };
  // Paths are decoded and tidied before the lookup: %69 is "i", and //assets/./x/../icon.png
  // shrinks to assets/icon.png. Climbing above the root stops at the root, so /../app is simply
  // app, and a query is dropped.
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8", "<!doctype html>page"},
      {"", 200, "text/html; charset=utf-8", "<!doctype html>page"},
      {"/app", 200, "text/javascript; charset=utf-8", "export {}"},
      {"/pdf.min", 200, "text/javascript; charset=utf-8", "pdf"},
      {"/assets/icon.png", 200, "image/png", "0123456789"},
      {"/assets/%69con.png", 200, "image/png", "0123456789"},
      {"//assets/./x/../icon.png", 200, "image/png", "0123456789"},
      {"/../../etc/passwd", 200, "text/html; charset=utf-8",
       "<!doctype html>page"},  // never leaves the folder
      {"/../app", 200, "text/javascript; charset=utf-8", "export {}"},
      {"/prep", 200, "text/html; charset=utf-8",
       "<!doctype html>page"},  // no file, no extension: the page
      {"/works/today", 200, "text/html; charset=utf-8", "<!doctype html>page"},
      {"/app?x=1", 200, "text/javascript; charset=utf-8", "export {}"},
      {"/notices.txt", 404, nullptr, ""},  // no file, an extension: 404
      {"/assets/missing.png", 404, nullptr, ""},
  };
  for (const Case& c : cases) {
    const auto served = vusk::serve(frontend, c.path);
    EXPECT_EQ(served.status, c.status) << c.path;
    // A null type marks the misses, whose content type is left unchecked.
    if (c.type) EXPECT_EQ(served.type, c.type) << c.path;
    EXPECT_EQ(served.body, c.body) << c.path;
    // Every answer, the page, a file or a miss, carries the front end's policy.
    EXPECT_EQ(header(served, "Content-Security-Policy"), "default-src 'none'") << c.path;
  }
  EXPECT_EQ(header(vusk::notFound(frontend), "Content-Security-Policy"), "default-src 'none'");
  EXPECT_EQ(vusk::notFound(frontend).status, 404);
}

TEST(Serve, HonoursOneByteRange) {
  struct Case {
    const char* range;
    int status;
    const char* body;
    const char* contentRange;
  };
  // The icon is ten bytes long, so the last valid position is 9. An end beyond it is cut back, as
  // 8-100 becomes 8-9, and a suffix of 30 covers the whole file yet still answers 206. A start at
  // 10 or a suffix of zero selects nothing and gives 416 with the length alone.
  const Case cases[] = {
      {"", 200, "0123456789", nullptr},
      {"bytes=2-4", 206, "234", "bytes 2-4/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=-30", 206, "0123456789", "bytes 0-9/10"},
      {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=-0", 416, "", "bytes */10"},
      {"bytes=4-2", 200, "0123456789", nullptr},  // unreadable ranges are ignored
      {"bytes=0-1,4-5", 200, "0123456789", nullptr},
      {"items=0-1", 200, "0123456789", nullptr},
  };
  for (const Case& c : cases) {
    const auto served = vusk::serve(frontend, "/assets/icon.png", c.range);
    EXPECT_EQ(served.status, c.status) << c.range;
    EXPECT_EQ(served.body, c.body) << c.range;
    for (const auto& [name, value] : served.headers) {
      EXPECT_NE(name, "Cache-Control");
      EXPECT_NE(name, "ETag");
    }
    EXPECT_EQ(header(served, "Content-Range"), c.contentRange ? c.contentRange : "") << c.range;
    EXPECT_EQ(header(served, "Content-Security-Policy"), "default-src 'none'") << c.range;
  }
}

TEST(Serve, WithoutAPageEveryMissingPathIsNotFound) {
  // With no "index" entry there is nothing to fall back on, so even "/make", which has no
  // extension, is a miss.
  const vusk::File only[] = {{"engine", "text/javascript; charset=utf-8", "x"}};
  const vusk::Frontend engineOnly{only, ""};
  EXPECT_EQ(vusk::serve(engineOnly, "/").status, 404);
  EXPECT_EQ(vusk::serve(engineOnly, "/make").status, 404);
  EXPECT_EQ(vusk::serve(engineOnly, "/engine").status, 200);
}

TEST(Serve, TheOriginsSchemeComesFromTheAppName) {
  // Letters are lowered, spaces dropped and leading digits removed, since a URI scheme must begin
  // with a letter: "2Go" becomes "go". A name with no ASCII letters left gives "app".
  const std::pair<const char*, const char*> cases[] = {
      {"Vemra", "vemra"}, {"My App 2", "myapp2"}, {"2Go", "go"}, {"图纸", "app"}, {"", "app"}};
  for (const auto& [name, scheme] : cases) EXPECT_EQ(vusk::schemeFor(name), scheme) << name;
}

}  // namespace
