/*
 * Checks which entries a text gives, or that it is refused. Most tests pass a table of contents to
 * expectParses, which runs parseEnvironmentText on each one and compares the whole map, so an
 * entry too many fails as surely as a missing one. Two tests drive an EnvironmentParser by hand
 * instead, because where the content is cut, and which call fails, matters there.
 */
#include "envfile/environment_parser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace envfile {
namespace {

// A file's content and the entries it gives, or nullopt when it must fail.
struct Case {
  std::string content;
  // An empty map means success without entries, which is not the same as nullopt.
  std::optional<EnvironmentEntries> expected;
};

void expectParses(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::expected<EnvironmentEntries, std::string> parsed = parseEnvironmentText(c.content);
    // Only the failure itself is checked here; error texts are compared in the tests that feed
    // pieces.
    if (!c.expected) {
      EXPECT_FALSE(parsed.has_value()) << "content: " << c.content;
      continue;
    }
    // A failure here leaves expectParses at once, since there would be no map to compare. The
    // remaining cases of the table are then not run, but the calling test goes on.
    ASSERT_TRUE(parsed.has_value()) << "content: " << c.content << "\nerror: " << parsed.error();
    EXPECT_EQ(*parsed, *c.expected) << "content: " << c.content;
  }
}

// One bad line fails the whole content, even with good lines around it. A carriage return before
// the line feed belongs to neither the value nor a blank line, and a form feed counts as blank.
TEST(EnvironmentParserTest, SplitsLinesAndSkipsBlanksAndComments) {
  expectParses({
      {"", EnvironmentEntries{}},
      {"A=1\nB=2", EnvironmentEntries{{"A", "1"}, {"B", "2"}}},
      {"A=1\r\nB=\"2\"\r\nC='3'\r\n", EnvironmentEntries{{"A", "1"}, {"B", "2"}, {"C", "3"}}},
      {"A=1\nA=2\n", EnvironmentEntries{{"A", "2"}}},
      {"\n   \n\t \f\r\n# comment\n   # indented comment\n#A=1\n", EnvironmentEntries{}},
      {"A=1\nJUST_A_NAME\nB=2\n", std::nullopt},
      {"A=1\n  \t\n", EnvironmentEntries{{"A", "1"}}},
  });
}

// The carriage return counts towards the limit: "A=", 65,532 bytes and "\r" make exactly 65,535
// and pass, while one more byte of value makes 65,536 and fails.
TEST(EnvironmentParserTest, LimitsLinesTo65535BytesBesidesTheLineFeed) {
  const std::string longest(kMaxLineLength - 2, 'x');  // "A=" makes 65,535 bytes
  expectParses({
      {"A=" + longest, EnvironmentEntries{{"A", longest}}},
      {"A=" + longest + "\nB=1\n", EnvironmentEntries{{"A", longest}, {"B", "1"}}},
      {"A=" + longest + "x", std::nullopt},
      {"A=" + longest + "x\nB=1\n", std::nullopt},
      {"B=1\nA=" + longest.substr(1) + "\r\n", EnvironmentEntries{{"A", longest.substr(1)}, {"B", "1"}}},
      {"B=1\nA=" + longest + "\r\n", std::nullopt},
      // A comment does not exempt a line from the limit.
      {"# " + std::string(kMaxLineLength - 1, 'c') + "\n", std::nullopt},
  });
}

// A '#' needs no space before it to start a comment. Once a quote has closed, the next '#' counts
// again, and the spaces left before the comment are trimmed from the value.
TEST(EnvironmentParserTest, HashStartsACommentOutsideQuotes) {
  expectParses({
      {"DB_PASS=se#cret", EnvironmentEntries{{"DB_PASS", "se"}}},
      {"DB_PASS=secret # the password", EnvironmentEntries{{"DB_PASS", "secret"}}},
      {"DB_PASS=\"se#cret\"", EnvironmentEntries{{"DB_PASS", "se#cret"}}},
      {"DB_PASS='se#cret'", EnvironmentEntries{{"DB_PASS", "se#cret"}}},
      {"DB_PASS=\"a#b#c\" # note", EnvironmentEntries{{"DB_PASS", "a#b#c"}}},
      {"DB_PASS='a#b' # note # more", EnvironmentEntries{{"DB_PASS", "a#b"}}},
      // The apostrophe opens a quote, so the comment stays in the value.
      {"DB_HOST=db # the team's host", EnvironmentEntries{{"DB_HOST", "db # the team's host"}}},
      // The separator sits in the comment, so the line has none.
      {"DB_HOST # =db", std::nullopt},
  });
}

// Whichever of '=' and ':' comes first separates; later ones belong to the value. "export" is
// dropped only when blanks and a further name follow it, so "export =app" defines a variable
// called export. An empty name is accepted.
TEST(EnvironmentParserTest, SplitsAtTheFirstSeparatorAndTrimsTheName) {
  expectParses({
      {"DB_HOST=db.example", EnvironmentEntries{{"DB_HOST", "db.example"}}},
      {"DB_HOST:db.example", EnvironmentEntries{{"DB_HOST", "db.example"}}},
      {"A=b:c=d", EnvironmentEntries{{"A", "b:c=d"}}},
      {"A:b=c:d", EnvironmentEntries{{"A", "b=c:d"}}},
      {" \t A B \t = 1", EnvironmentEntries{{"A B", "1"}}},
      {"export DB_USER=app", EnvironmentEntries{{"DB_USER", "app"}}},
      {"  export\t  DB_USER : app", EnvironmentEntries{{"DB_USER", "app"}}},
      {"exportDB_USER=app", EnvironmentEntries{{"exportDB_USER", "app"}}},
      {"export =app", EnvironmentEntries{{"export", "app"}}},
      {"=orphan", EnvironmentEntries{{"", "orphan"}}},
  });
}

// Values lose only spaces at their ends, not tabs. That is why `"x"` followed by a space and a tab
// keeps its quotes: the text no longer ends in one. The outer pair comes off before escapes are
// resolved, so in `"ends in \"` the last backslash has nothing to escape and stays. Single quotes
// keep backslashes as they are.
TEST(EnvironmentParserTest, TrimsSpacesAndResolvesQuotes) {
  expectParses({
      {"A=", EnvironmentEntries{{"A", ""}}},
      {"A=   ", EnvironmentEntries{{"A", ""}}},
      {"A=  two words  ", EnvironmentEntries{{"A", "two words"}}},
      {"A=\tx\t", EnvironmentEntries{{"A", "\tx\t"}}},
      {"A=\"", EnvironmentEntries{{"A", "\""}}},
      {"A=''", EnvironmentEntries{{"A", ""}}},
      {"A=\"\"", EnvironmentEntries{{"A", ""}}},
      {"A=' padded '", EnvironmentEntries{{"A", " padded "}}},
      {"A='x\"", EnvironmentEntries{{"A", "'x\""}}},
      {"A=\"x\" \t", EnvironmentEntries{{"A", "\"x\" \t"}}},
      {R"(A='raw\n\"\\')", EnvironmentEntries{{"A", R"(raw\n\"\\)"}}},
      {R"(A="l1\nl2\r\\\"\q")", EnvironmentEntries{{"A", "l1\nl2\r\\\"q"}}},
      {R"(A="ends in \")", EnvironmentEntries{{"A", "ends in \\"}}},
      {R"(A=unquoted\n)", EnvironmentEntries{{"A", R"(unquoted\n)"}}},
  });
}

// Names in references are upper case here: `$ABc` reads AB and leaves the c, and `$a` stays as
// text. Each brace is optional by itself, so `${A+$A}+` is `${A`, "+", `$A}` and "+", giving
// "1+1+". Text put in is not searched again. Double-quote escapes are resolved first: `\\$A`
// becomes `\$A`, whose backslash then keeps the reference from being replaced.
TEST(EnvironmentParserTest, ReplacesReferencesToEarlierLines) {
  expectParses({
      {"DB_USER=app\nDATABASE=${DB_USER}_db",
       EnvironmentEntries{{"DB_USER", "app"}, {"DATABASE", "app_db"}}},
      {"A=1\nB=$A-\"$A\"", EnvironmentEntries{{"A", "1"}, {"B", "1-\"1\""}}},
      {"A=1\nB=\"<$A>\"", EnvironmentEntries{{"A", "1"}, {"B", "<1>"}}},
      {"A=1\nB=${A+$A}+", EnvironmentEntries{{"A", "1"}, {"B", "1+1+"}}},
      {"AB=1\nC=$ABc", EnvironmentEntries{{"AB", "1"}, {"C", "1c"}}},
      {"A=x${UNSET}y", EnvironmentEntries{{"A", "xy"}}},
      {"A=$B\nB=1", EnvironmentEntries{{"A", ""}, {"B", "1"}}},
      {"A=1\nA=$A$A", EnvironmentEntries{{"A", "11"}}},
      {"A='$B'\nB=2\nC=$A", EnvironmentEntries{{"A", "$B"}, {"B", "2"}, {"C", "$B"}}},
      {"A=1\nB='${A}'", EnvironmentEntries{{"A", "1"}, {"B", "${A}"}}},
      {"A=1\nB=\\$A \\${A}", EnvironmentEntries{{"A", "1"}, {"B", "$A ${A}"}}},
      {"A=1\nB=\"\\${A}\"", EnvironmentEntries{{"A", "1"}, {"B", "${A}"}}},
      {"A=1\nB=\"\\\\$A\"", EnvironmentEntries{{"A", "1"}, {"B", "$A"}}},
      {"a=1\nB=$a", EnvironmentEntries{{"a", "1"}, {"B", "$a"}}},
      {"A=$ $$ ${} cost$", EnvironmentEntries{{"A", "$ $$ ${} cost$"}}},
      {"A=1\nB=\"\\$x\"", EnvironmentEntries{{"A", "1"}, {"B", "\\$x"}}},
      {"A=1\nB=pa$(A)", EnvironmentEntries{{"A", "1"}, {"B", "pa$(A)"}}},
  });
}

// The same content in pieces of every size gives the same entries or the same
// error as the whole at once: a line may be cut anywhere, even between its
// carriage return and its line feed.
TEST(EnvironmentParserTest, ContentInPiecesParsesLikeTheWhole) {
  const std::string contents[] = {
      "A=1\r\nB='x # y'\nC=${A}$B\n\n# note\nexport D : \"q\\n\"",
      "A=1\nno separator\nB=2\n",
      "A=" + std::string(kMaxLineLength - 2, 'v') + "\r\nB=2\r\n",
      "A=1\nB=" + std::string(kMaxLineLength, 'v') + "\nC=3",
  };
  for (const std::string& content : contents) {
    const auto whole = parseEnvironmentText(content);
    for (std::size_t piece : {1uz, 2uz, 3uz, 7uz, 4096uz, 65536uz}) {
      EnvironmentParser parser;
      std::expected<void, std::string> appended;
      // Stops at the first failure, since the parser may be given nothing afterwards. The last
      // piece may be shorter, as substr ends at the content's end.
      for (std::size_t at = 0; at < content.size() && appended; at += piece) {
        appended = parser.append(std::string_view(content).substr(at, piece));
      }
      // Carries over the error of a failed append, so that its text is compared with that of the
      // whole as well.
      const auto pieces = appended ? parser.finish() : std::unexpected(appended.error());
      EXPECT_EQ(pieces, whole) << "piece size " << piece << ", content: " << content.substr(0, 80);
    }
  }
}

// A line is refused as soon as it passes the limit, so that a huge file is
// given up at once instead of read to the line feed that may never come.
TEST(EnvironmentParserTest, RefusesALongLineBeforeItsEnd) {
  // A full 65,535 bytes without '=' are still taken, because a missing separator shows only when
  // the line ends. In the last case the line feed ends a line of exactly 65,535 bytes, and "B"
  // starts a new count.
  const struct {
    std::vector<std::string> pieces;
    std::optional<std::string> error;  // of the last piece; nullopt: it is taken
  } cases[] = {
      {{"A=1\n", std::string(kMaxLineLength, 'x')}, std::nullopt},
      {{"A=1\n", std::string(kMaxLineLength + 1, 'x')}, "line 2 is longer than 65535 bytes"},
      {{std::string(kMaxLineLength, 'x'), "x"}, "line 1 is longer than 65535 bytes"},
      {{std::string(kMaxLineLength, 'x'), "\r"}, "line 1 is longer than 65535 bytes"},
      {{std::string(kMaxLineLength - 1, 'x'), "=\n", "B"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EnvironmentParser parser;
    // The pieces before the last must be taken, so that a refusal can come from the last one only.
    for (std::size_t i = 0; i + 1 < c.pieces.size(); ++i) ASSERT_TRUE(parser.append(c.pieces[i]));
    const auto last = parser.append(c.pieces.back());
    if (c.error) {
      EXPECT_EQ(last, std::unexpected(*c.error)) << c.pieces.size() << " pieces";
    } else {
      EXPECT_TRUE(last.has_value()) << last.error();
    }
  }
}

TEST(EnvironmentParserTest, ReferenceIgnoresTheProcessEnvironment) {
  // Makes sure the variable really is set; otherwise the empty replacement below would prove
  // nothing.
  ASSERT_EQ(::setenv("ENVFILE_TEST_ONLY_IN_PROCESS", "from the process", 1), 0);
  expectParses({
      {"DATABASE=${ENVFILE_TEST_ONLY_IN_PROCESS}_db", EnvironmentEntries{{"DATABASE", "_db"}}},
  });
  ::unsetenv("ENVFILE_TEST_ONLY_IN_PROCESS");
}

}  // namespace
}  // namespace envfile
