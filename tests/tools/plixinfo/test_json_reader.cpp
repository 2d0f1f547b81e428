// The JSON reader and the schema validator of the support library, which
// the tests of plixinfo --json rely on: they must refuse what they exist to
// refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "json.h"
#include "plixinfo_json.h"

using plix_test::Json;
using plix_test::JsonSchema;
using plix_test::parse_json;

namespace {

// Feeds parse_json and JsonSchema::load with broken input and checks that both refuse it and say
// why, then reads one document with a value of each kind. The last test joins the two: a valid
// document is parsed and validated against schema(), then edited one text fragment at a time,
// parsed again and validated again. Each edited text has to pass the parser, so that a refusal can
// come only from the schema.
TEST(JsonReader, RefusesWhatIsNotJson)
{
  const std::string bad[] = {
      "",
      " ",
      "{",
      "[1,]",
      "[1 2]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{a:1}",
      "{\"a\":1,\"a\":2}",
      "'a'",
      "\"a",
      "\"tab\there\"",
      "\"\\x41\"",
      "\"\\u12\"",
      "\"\\ud800\"",
      "\"\\udc00\"",
      "\"\\ud800\\u0041\"",
      "01",
      "-",
      "1.",
      ".5",
      "1e",
      "+1",
      "NaN",
      "Infinity",
      "tru",
      "nul",
      "1 2",
      "{} x",
      "\"\xff\"",
      "\"\xc0\xaf\"",
      "\"\xed\xa0\x80\"",
      std::string(600, '[') + std::string(600, ']'),
  };
  for (const std::string &text : bad) {
    SCOPED_TRACE(text.substr(0, 40));
    Json value;
    std::string error;
    EXPECT_FALSE(parse_json(text, &value, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(JsonReader, ReadsValues)
{
  Json v;
  std::string error;
  ASSERT_TRUE(parse_json(
      " {\"s\": \"a\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0041\\u00e9\\ud83d\\ude00\", \"n\": [0, -1, 2.5, 1e3, "
      "-0.0, 12345678901], \"t\": true, \"f\": false, \"z\": null, \"o\": {}} ",
      &v, &error))
      << error;
  ASSERT_TRUE(v.is(Json::Kind::kObject));
  // The escaped pair d83d de00 must join into one character: 0x10000 + (0x3d << 10) + 0x200 is
  // U+1F600, which is F0 9F 98 80 in UTF-8.
  EXPECT_EQ(v.find("s")->text, "a\"\\/\b\f\n\r\tA\xC3\xA9\xF0\x9F\x98\x80");
  const Json &n = *v.find("n");
  // An ASSERT, because the lines below index up to items[5].
  ASSERT_EQ(n.items.size(), 6u);
  EXPECT_TRUE(n.items[0].integral);
  EXPECT_EQ(n.items[1].integer, -1);
  EXPECT_FALSE(n.items[2].integral);
  EXPECT_EQ(n.items[2].number, 2.5);
  EXPECT_EQ(n.items[3].number, 1000);
  // The value does not fit 32 bits, so a reader that narrows integers fails here.
  EXPECT_EQ(n.items[5].integer, 12345678901LL);
  EXPECT_TRUE(v.find("t")->boolean);
  EXPECT_FALSE(v.find("f")->boolean);
  EXPECT_TRUE(v.find("z")->is(Json::Kind::kNull));
  EXPECT_TRUE(v.find("o")->members.empty());
  EXPECT_EQ(v.find("missing"), nullptr);
}

TEST(JsonSchemaValidator, RefusesSchemasBeyondItsSubset)
{
  // Some entries are sound JSON Schema that the validator does not support, such as uniqueItems;
  // load has to refuse them rather than ignore the keyword. The format entry sits inside a
  // property, so load must look into nested schemas too.
  const char *bad[] = {
      "[]",
      "{\"type\": \"integr\"}",
      "{\"uniqueItems\": true}",
      "{\"properties\": {\"a\": {\"format\": \"uri\"}}}",
      "{\"$ref\": \"#/$defs/nowhere\"}",
      "{\"$ref\": \"other.json\"}",
      "{\"pattern\": \"(\"}",
      "{\"allOf\": []}",
      "{\"required\": \"a\"}",
  };
  for (const char *text : bad) {
    SCOPED_TRACE(text);
    JsonSchema s;
    std::string error;
    EXPECT_FALSE(s.load(text, &error));
    EXPECT_FALSE(error.empty());
  }
}

// A small document of the schema's shape, changed one thing at a time: each
// change must be caught, or the checks of the tools' output prove nothing.
TEST(JsonSchemaValidator, CatchesEveryKindOfViolation)
{
  const std::string valid = R"({
  "format": "plix-topology", "version": 1, "info": {"depth": 2, "is_fake": true},
  "allowed_cpuset": null, "allowed_nodeset": "00000001", "cpu_quota": 1.5,
  "cpukinds": [{"cpuset": "00000001", "efficiency": 0}],
  "root": {"type": "System", "depth": 0, "logical_index": 0, "os_index": 0, "cpuset": "00000001", "cpus": [0],
    "attributes": {"dmi_board_vendor": null, "dmi_board_name": "b", "memory_kB": 0, "huge_page_free": 0,
                   "huge_page_size_kB": 0},
    "children": [{"type": "Proc", "depth": 1, "logical_index": 0, "os_index": 0, "cpuset": "00000001",
                  "cpus": [0], "children": []}]}
})";
  // Each row replaces the first match of from. Where root and child share a key, from is long
  // enough to pick one: "cpus": [0], "children" occurs only in the child, and the os_index row
  // needs the line break that follows the child's cpuset.
  const struct {
    const char *what, *from, *to;
  } changes[] = {
      {"another format", "\"plix-topology\"", "\"plix\""},
      {"another version", "\"version\": 1", "\"version\": 3"},
      {"a missing key", "\"cpu_quota\": 1.5,", ""},
      {"an unknown key", "\"version\": 1,", "\"version\": 1, \"extra\": 0,"},
      {"a string for an integer", "\"depth\": 2", "\"depth\": \"2\""},
      {"a fraction for an integer", "\"depth\": 2", "\"depth\": 2.5"},
      {"an integer for a boolean", "\"is_fake\": true", "\"is_fake\": 1"},
      {"a depth of no level", "\"depth\": 2", "\"depth\": 0"},
      {"a quota of nothing", "\"cpu_quota\": 1.5", "\"cpu_quota\": 0"},
      {"a set in another form", "\"allowed_nodeset\": \"00000001\"", "\"allowed_nodeset\": \"0x1\""},
      {"a set with a cut word", "\"allowed_nodeset\": \"00000001\"", "\"allowed_nodeset\": \"00000001,\""},
      {"a kind without efficiency", ", \"efficiency\": 0", ""},
      {"an efficiency below -1", "\"efficiency\": 0", "\"efficiency\": -2"},
      {"a root of another type", "\"type\": \"System\"", "\"type\": \"Machine\""},
      {"an unknown type", "\"type\": \"Proc\"", "\"type\": \"Thread\""},
      {"a processor number past the set", "\"cpus\": [0], \"children\": []",
       "\"cpus\": [1024], \"children\": []"},
      {"no attributes on a System", "\"attributes\": {\"dmi_board_vendor\"",
       "\"attr\": {\"dmi_board_vendor\""},
      {"a board text that is a number", "\"dmi_board_name\": \"b\"", "\"dmi_board_name\": 7"},
      {"attributes on a processor", "\"cpus\": [0], \"children\": []",
       "\"cpus\": [0], \"attributes\": {}, \"children\": []"},
      {"an os_index below -1", "\"os_index\": 0, \"cpuset\": \"00000001\",\n                  \"cpus\"",
       "\"os_index\": -2, \"cpuset\": \"00000001\",\n                  \"cpus\""},
      {"a child that is no object", "\"children\": [{", "\"children\": [3, {"},
  };
  Json doc;
  std::string error;
  ASSERT_TRUE(parse_json(valid, &doc, &error)) << error;
  // The unedited document must pass, or the refusals below could have a cause other than the edit.
  ASSERT_TRUE(schema().validate(doc, &error)) << error;
  for (const auto &c : changes) {
    SCOPED_TRACE(c.what);
    std::string text = valid;
    const size_t at = text.find(c.from);
    // Stops the test when valid was reworded and from no longer matches; an unedited text would
    // otherwise be validated.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, std::strlen(c.from), c.to);
    ASSERT_TRUE(parse_json(text, &doc, &error)) << error;
    EXPECT_FALSE(schema().validate(doc, &error));
  }
}

} // namespace
