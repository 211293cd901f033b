// The host's text handling: percent escapes, origins, cut log lines and
// the command line's seconds.
#include <gtest/gtest.h>

#include "host/ops/command_line.h"
#include "host/http/html_pages.h"
#include "host/http/origin_policy.h"
#include "host/http/percent_escapes.h"
#include "host/ops/server_log.h"
#include "host/http/static_files.h"
#include "tests/host/scratch_dir.h"

#include <sys/stat.h>

#include <fstream>

namespace orvel {
namespace {

// Escapes of bytes from 0x80 up are decoded anywhere in the target, "%20" only after the first
// question mark. Escaped separators such as "%26" stay, because a decoded "&" would split a query
// value in two. Incomplete or malformed escapes pass through unchanged.
TEST(PercentEscapesTest, OnlyHighBytesAndQueryBlanksAreDecodedForThePlugin) {
  struct Case {
    const char* target;
    const char* decoded;
  } cases[] = {
      {"/p/%E6%BC%94", "/p/演"},
      {"/p/%e6%bc%94", "/p/演"},
      {"/p/a%20b", "/p/a%20b"},  // the plug-in decodes "%20" in the path itself
      {"/p?a=b%20c", "/p?a=b c"},
      {"/p%2F%3F%26?a=%26%3D%2B%2F%23%25%3F", "/p%2F%3F%26?a=%26%3D%2B%2F%23%25%3F"},
      {"/p?%", "/p?%"},
      {"/p?%E", "/p?%E"},
      {"/p?%G0%0G", "/p?%G0%0G"},
      {"/p%80?%FF", "/p\x80?\xFF"},
      {"/p?a?%20", "/p?a? "},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeTargetForPlugin(c.target), c.decoded) << c.target;
  // The full decoder accepts hex digits in either case and makes dots out of "%2e", so a path must
  // be checked for ".." after this step, not before. "%zz" and the lone "%" stay as text.
  EXPECT_EQ(DecodeAllEscapes("%2e%2E/%41%zz%"), "../A%zz%");
}

// AllowedOrigin gives the value for the answer's header: "*" under the wildcard, the origin itself
// when it is listed, and an empty string when it is not allowed.
TEST(OriginPolicyTest, ParsesAListOrTheWildcard) {
  OriginPolicy policy;
  std::string error;
  ASSERT_TRUE(OriginPolicy::Parse("*", &policy, &error));
  EXPECT_TRUE(policy.any());
  EXPECT_EQ(policy.AllowedOrigin("http://x.example"), "*");
  EXPECT_EQ(policy.AllowedOrigin(""), "*");

  // Blanks around an entry are dropped, and the empty entry after the last comma is ignored.
  ASSERT_TRUE(OriginPolicy::Parse(" http://a.example ,https://b.example:8443,", &policy, &error)) << error;
  EXPECT_FALSE(policy.any());
  EXPECT_EQ(policy.AllowedOrigin("http://a.example"), "http://a.example");
  EXPECT_EQ(policy.AllowedOrigin("https://b.example:8443"), "https://b.example:8443");
  // Origins are compared as whole strings: a missing port or a different letter case is a
  // different origin.
  EXPECT_EQ(policy.AllowedOrigin("https://b.example"), "");
  EXPECT_EQ(policy.AllowedOrigin("http://A.example"), "");
  EXPECT_EQ(policy.AllowedOrigin(""), "");

  // A list without any entry is an error, and so is an entry that lacks a scheme or a host, or has
  // a path or a blank in it.
  for (const char* bad : {"", ",", "a.example", "http://", "http://a.example/path", "http://a b"}) {
    EXPECT_FALSE(OriginPolicy::Parse(bad, &policy, &error)) << bad;
    EXPECT_NE(error.find("--allow-origin"), std::string::npos);
  }
}

TEST(HtmlTextTest, MarkupCharactersBecomeEntities) {
  EXPECT_EQ(HtmlText("evil.test:80"), "evil.test:80");
  // The single quote is left alone, so the result fits in text or in a double-quoted attribute,
  // but not in a single-quoted one.
  EXPECT_EQ(HtmlText("<script>\"a\"&'b'</script>"), "&lt;script&gt;&quot;a&quot;&amp;'b'&lt;/script&gt;");
}

TEST(CutLongEntryTest, CutsAtACharacterBoundaryAndNamesTheWholeSize) {
  // An entry of exactly the limit is kept whole; one byte more is cut. The note comes on top of
  // the limit, so a cut entry is longer than the limit itself.
  EXPECT_EQ(CutLongEntry(std::string(10, 'a'), 10), std::string(10, 'a'));
  EXPECT_EQ(CutLongEntry(std::string(11, 'a'), 10), std::string(10, 'a') + "… (11 bytes)");
  // "演" is three bytes: ten bytes hold three of them.
  std::string chinese;
  // Five characters make 15 bytes. Three of them fill 9 of the 10 allowed bytes; the tenth would
  // be the start of a fourth, so the cut moves back to 9.
  for (int i = 0; i < 5; ++i) chinese += "演";
  EXPECT_EQ(CutLongEntry(chinese, 10), "演演演… (15 bytes)");
}

// Seconds become whole milliseconds: 0.25 gives 250. "0.0001" is a tenth of a millisecond and is
// refused like 0, and 86400 is the largest value taken. A decimal point needs digits on both
// sides, and exponents are not read.
TEST(CommandLineTest, TimeOptionsTakeSecondsWithDecimals) {
  struct Case {
    const char* value;
    int milliseconds;  // -1: refused
  } cases[] = {{"10", 10000}, {"0.25", 250}, {"1.5", 1500}, {"0.001", 1},  {"86400", 86400000},
               {"0", -1},     {"0.0001", -1}, {"-1", -1},    {"1.", -1},   {".5", -1},
               {"86401", -1}, {"1e3", -1},    {"", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const char* argv[] = {"orvel-server", "--body-timeout", c.value};
    // Fresh options for each value, so an earlier result cannot pass for this one.
    ServerOptions options;
    std::string error;
    const bool parsed = ParseCommandLine(3, argv, &options, &error);
    EXPECT_EQ(parsed, c.milliseconds >= 0) << error;
    if (parsed) {
      EXPECT_EQ(options.body_timeout_ms, c.milliseconds);
    }
  }
  // A value may follow its option after "=" or as the next argument, and both forms may be mixed.
  const char* argv[] = {"orvel-server", "--web=site", "--allow-origin", "http://a.example", "--max-connections", "7"};
  ServerOptions options;
  std::string error;
  ASSERT_TRUE(ParseCommandLine(6, argv, &options, &error)) << error;
  EXPECT_EQ(options.web_dir, "site");
  EXPECT_EQ(options.allow_origin.value_or(""), "http://a.example");
  EXPECT_EQ(options.max_connections, 7);
  EXPECT_EQ(ServerOptions().max_connections, 10000);

  const char* names[] = {"orvel-server", "--server-name", "a.example", "--trust-proxy=127.0.0.1",
                         "--user-header", "X-Who"};
  ServerOptions named;
  ASSERT_TRUE(ParseCommandLine(6, names, &named, &error)) << error;
  EXPECT_EQ(named.server_names.value_or(""), "a.example");
  EXPECT_EQ(named.trust_proxy.value_or(""), "127.0.0.1");
  EXPECT_EQ(named.user_header.value_or(""), "X-Who");
  // These options are empty when not given, which lets the server tell "not set" from a set value.
  EXPECT_FALSE(ServerOptions().server_names || ServerOptions().trust_proxy || ServerOptions().user_header);
}

// The extension is matched without regard to case and is looked for in the last path component
// only: "dir.js/file" has none. Unknown and missing extensions give the plain byte type.
TEST(StaticFilesTest, ContentTypeFollowsTheExtension) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {{"a/index.HTML", "text/html; charset=utf-8"}, {"m.mjs", "text/javascript; charset=utf-8"},
               {"x.json", "application/json; charset=utf-8"}, {"f.ico", "image/x-icon"},
               {"dir.js/file", "application/octet-stream"},  {"noext", "application/octet-stream"}};
  for (const Case& c : cases) EXPECT_EQ(StaticFiles::ContentTypeOf(c.name), c.type) << c.name;
}

// A FIFO (which would block an open() until a writer came), a directory
// without an index and a socket are not regular files: none is served,
// and the lookup returns at once.  A regular file beside them is.
TEST(StaticFilesTest, OnlyRegularFilesAreServed) {
  ScratchDir dir;
  std::ofstream(dir.path() / "page.html") << "<p>page</p>";
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.html").c_str(), 0600), 0);
  // "/" stands for the directory's index.html, so this FIFO tests that lookup as well as the
  // direct one.
  ASSERT_EQ(::mkfifo((dir.path() / "index.html").c_str(), 0600), 0);  // a directory's index
  std::string error;
  const std::unique_ptr<StaticFiles> files = StaticFiles::Open(dir.path().string(), &error);
  ASSERT_TRUE(files) << error;
  // Asserted first, because the next line dereferences the result.
  ASSERT_TRUE(files->Find("/page.html"));
  EXPECT_EQ(files->Find("/page.html")->body, "<p>page</p>");
  for (const char* path : {"/fifo.html", "/", "/index.html"}) EXPECT_FALSE(files->Find(path)) << path;
}

}  // namespace
}  // namespace orvel
