// The tokenizer: kinds and texts of the tokens, strings in every notation, quoted line breaks,
// and its failures with their lines.
#include <gtest/gtest.h>

#include "CANdb.Parser.h"

using namespace kelo::candb;

namespace {

// One token as the test sees it; the text is copied into a std::string so that it stays valid
// after the next NextToken call.
struct TTok {
  int kind;
  std::string text;
};

// Calls NextToken until toEOF and records the kind and text of each token before it; the toEOF
// token itself is not recorded.
std::vector<TTok> Tokens(const std::string& text) {
  TDBCParser p(text);
  std::vector<TTok> out;
  while (p.NextToken() != toEOF) out.push_back({p.Token(), std::string(p.TokenString())});
  return out;
}

}  // namespace

TEST(CandbParser, KindsAndTexts) {
  // The expected list shows that ": = " comes back as one toColon token whose text keeps the blank
  // and the "=", and that doubled ",," "{{" "}}" are each one token; "1Fh", "Ah" and "$1F" are
  // integers, while a bare "h" is a symbol.
  const auto t = Tokens("BO_ 1Fh Ah h $1F 12 -3 0.0625 1+ 0- 1.5F -3.4E+038 : = ,, {{ }} ; | @ ( ) - / \"s\"");
  const std::vector<std::pair<int, std::string>> expected = {
      {toSymbol, "BO_"}, {toInteger, "1Fh"}, {toInteger, "Ah"}, {toSymbol, "h"}, {toInteger, "$1F"},
      {toInteger, "12"}, {toInteger, "-3"},  {toFloat, "0.0625"}, {toFloat, "1+"}, {toFloat, "0-"},
      {toFloat, "1.5F"}, {toFloat, "-3.4E+038"}, {toColon, ": = "}, {toComma, ",,"}, {toOpenBrace, "{{"},
      {toCloseBrace, "}}"}, {toSemicolon, ";"}, {'|', "|"}, {'@', "@"}, {'(', "("}, {')', ")"},
      {toMinus, "-"}, {toSlash, "/"}, {toString, "s"}};
  ASSERT_EQ(t.size(), expected.size());
  for (size_t i = 0; i < t.size(); ++i) {
    EXPECT_EQ(t[i].kind, expected[i].first) << i;
    EXPECT_EQ(t[i].text, expected[i].second) << i;
  }
  TDBCParser p("1Fh Ah $1F -12 99999999999999999999 0x1F 1.5F +127");
  // Eight tokens but six checks: the twenty-digit number does not fit int64, so SafeTokenInt64
  // gives nullopt, and "0x1F" splits into "0" (the sixth check, 0) and "x1F".
  const std::vector<std::optional<int64_t>> ints = {31, 10, 31, -12, std::nullopt, 0};
  for (const auto& want : ints) {
    p.NextToken();
    EXPECT_EQ(p.SafeTokenInt64(), want) << p.TokenString();
  }
  p.NextToken();  // x1F
  p.NextToken();
  EXPECT_EQ(p.TokenFloat(), 1.5);
  // The trailing letter of "1.5F" is kept apart as FloatType while TokenFloat gives 1.5.
  EXPECT_EQ(p.FloatType(), 'F');
  // A "+" before a digit belongs to the number.
  p.NextToken();
  EXPECT_EQ(p.Token(), toInteger);
  EXPECT_EQ(p.TokenInt(), 127);
}

TEST(CandbParser, StringsAndComments) {
  // The eight tokens are: quotes doubled inside single or double quotes, #65#66 as character codes
  // giving "AB", #196 (above 127) as a toWString holding UTF-8, one escaped-quote string, two
  // comments and "end".
  const auto t = Tokens("\"a\"\"b\" 'it''s' #65#66 #196 \"x\\\"y\" // note\r\n/* multi\r\nline */ end");
  ASSERT_EQ(t.size(), 8u);
  EXPECT_EQ(t[0].text, "a\"b");
  EXPECT_EQ(t[1].text, "it's");
  EXPECT_EQ(t[2].text, "AB");
  EXPECT_EQ(t[3].kind, toWString);
  EXPECT_EQ(t[3].text, "\xC3\x84");
  EXPECT_EQ(t[4].text, "x\\\"y");  // the backslash stays; the reader removes it from comments
  EXPECT_EQ(t[5].kind, toComment);
  EXPECT_EQ(t[6].kind, toComment);
  EXPECT_EQ(t[7].text, "end");
  // A line break inside quotes is text (CR LF), and counts no line.
  TDBCParser p("\"one\r\ntwo\" x\r\ny");
  p.NextToken();
  EXPECT_EQ(p.TokenString(), "one\r\ntwo");
  p.NextToken();
  EXPECT_EQ(p.SourceLine(), 1);
  p.NextToken();
  EXPECT_EQ(p.SourceLine(), 2);
}

TEST(CandbParser, FailuresNameTheirLine) {
  for (const std::string text : {"a\r\n\"open", "a\r\nb 'open\r\n"}) {
    TDBCParser p(text);
    try {
      while (p.NextToken() != toEOF) {
      }
      FAIL() << "no failure";
    } catch (const TDBCParseError& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid string constant on line 2");
      EXPECT_EQ(e.Line(), 2);
    }
  }
  const std::string longline = "x\r\n" + std::string(100, 'a') + "\r\ny";
  // With 64 passed as the second argument, the line of 100 'a's has to make reading throw.
  TDBCParser p(longline, 64);
  EXPECT_THROW(
      {
        while (p.NextToken() != toEOF) {
        }
      },
      TDBCParseError);
  // NextToken accepts "12AB"; the failure comes only when TokenInt converts it.
  TDBCParser q("12AB");
  q.NextToken();
  EXPECT_THROW(q.TokenInt(), TDBCParseError);
}
