/*
 * Exercises the JSON layer and the Word record built on it. It covers number formatting for 64-
 * and 32-bit floats, and parsing into value trees whose object keys end up sorted while built
 * trees keep their order. It also covers quoting that always yields UTF-8, syntax errors that
 * carry a position, and parsing that keeps deep containers as their written text. The Word tests
 * drive serialize_words, parse_words and json::Reader directly and pin the exact error texts and
 * columns callers see. Each test builds its own Value and Error, so no test depends on another.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "app/word.hpp"

using namespace quillet;

// The cases show the shortest text that reads back as the same double, with ".0" added when it
// would otherwise look like an integer. 1e15 is written out in full but 1e16 in exponent form, and
// -0.0 keeps its sign.
TEST(JsonNumbers, SixtyFourBitFloatsAreShortestWithPointZero) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},         {2.0, "2.0"},
      {1.5, "1.5"},         {-0.25, "-0.25"},
      {0.1, "0.1"},         {1e308, "1e308"},
      {1e16, "1e16"},       {1e15, "1000000000000000.0"},
      {1.23e-7, "1.23e-7"}, {0.0001, "0.0001"},
      {123.456, "123.456"}, {5e-324, "5e-324"},
      {-0.0, "-0.0"},       {1.0 / 3, "0.3333333333333333"},
  };
  // Streaming v after the check names the failing case in the message.
  for (const auto& [v, text] : cases) EXPECT_EQ(json::format_f64(v), text) << v;
  // NaN and infinity have no JSON form, so they are written as null.
  EXPECT_EQ(json::format_f64(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(json::format_f64(-std::numeric_limits<double>::infinity()), "null");
}

// format_f32 picks the shortest text that reads back as the same float, so 1.0f/3 needs eight
// digits where the double third needs sixteen.
TEST(JsonNumbers, ThirtyTwoBitFractionsKeepThirtyTwoBitPrecision) {
  EXPECT_EQ(json::format_f32(1.0f / 3.0f), "0.33333334");
  EXPECT_EQ(json::format_f32(0.5f), "0.5");
  EXPECT_EQ(json::format_f32(1.0f), "1.0");
  EXPECT_EQ(json::format_f32(0.0f), "0.0");
  EXPECT_EQ(json::format_f32(0.1f), "0.1");
  EXPECT_EQ(json::format_f32(std::numeric_limits<float>::quiet_NaN()), "null");
  // A 32-bit value in a document keeps that precision.
  EXPECT_EQ(json::to_string(json::Object{{"progress", std::numeric_limits<float>::infinity()}}),
            "{\"progress\":null}");
  // Each element keeps the width it was built with, even in one array: the float third prints
  // 0.33333334 and the double third prints 0.3333333333333333.
  EXPECT_EQ(json::to_string(json::Array{1.0f, 1.0f / 3.0f, 1.0 / 3.0}),
            "[1.0,0.33333334,0.3333333333333333]");
}

// Parsed objects are written with keys in byte order, so "A" precedes "z" and the non-ASCII key
// comes last.
TEST(JsonValues, ParsedDocumentsKeepNumberKindsAndSortKeys) {
  json::Value v;
  json::Error err;
  // 18446744073709551615 is the largest unsigned 64-bit value and stays an integer. One more,
  // 18446744073709551616, falls back to a double and is written as 1.8446744073709552e19.
  ASSERT_TRUE(json::parse(
      R"({"b":[1,-2,1.5,18446744073709551615,18446744073709551616],"a":{"z":null,"é":true,"A":"x"}})", v,
      err))
      << err.to_string();
  EXPECT_EQ(json::to_string(v),
            R"({"a":{"A":"x","z":null,"é":true},"b":[1,-2,1.5,18446744073709551615,1.8446744073709552e19]})");
  // The pretty form indents two spaces per level and puts ": " after each key.
  EXPECT_EQ(json::to_pretty_string(v),
            "{\n  \"a\": {\n    \"A\": \"x\",\n    \"z\": null,\n    \"é\": true\n  },\n"
            "  \"b\": [\n    1,\n    -2,\n    1.5,\n    18446744073709551615,\n"
            "    1.8446744073709552e19\n  ]\n}");
  ASSERT_TRUE(json::parse("{\"e\":[],\"o\":{}}", v, err));
  // In the pretty form, empty containers stay on one line instead of opening an indented block.
  EXPECT_EQ(json::to_pretty_string(v), "{\n  \"e\": [],\n  \"o\": {}\n}");
}

TEST(JsonValues, TheLastOfDuplicateKeysWinsInObjectsOfAnySize) {
  json::Value v;
  json::Error err;
  // Within an object the later value replaces the earlier one: "a" ends as 4, "b" as 3, and the
  // nested "x" as "last".
  ASSERT_TRUE(json::parse(R"({"b":1,"a":2,"b":3,"c":{"x":1,"x":[2],"x":"last"},"a":4})", v, err))
      << err.to_string();
  EXPECT_EQ(json::to_string(v), R"({"a":4,"b":3,"c":{"x":"last"}})");
  // A crafted style object: many keys, every tenth given again with a new value.
  const int n = 150000;
  std::string doc = "{";
  for (int k = 0; k < n; ++k) doc += (k ? ",\"k" : "\"k") + std::to_string(k) + "\":" + std::to_string(k);
  // Every tenth key (k0, k10, …) is repeated as true, which gives 15000 repeats on top of 150000
  // distinct keys. The object must still hold exactly 150000 members.
  for (int k = 0; k < n; k += 10) doc += ",\"k" + std::to_string(k) + "\":true";
  doc += "}";
  ASSERT_TRUE(json::parse(doc, v, err)) << err.to_string();
  const auto& members = *v.as_object();
  ASSERT_EQ(members.size(), static_cast<std::size_t>(n));
  // Strictly increasing neighbours prove both the sort order and that no repeated key survived.
  for (std::size_t i = 1; i < members.size(); ++i) ASSERT_LT(members[i - 1].first, members[i].first);
  // k20 was repeated, so it now reads true; k21 was not repeated and keeps 21.
  EXPECT_EQ(json::to_string(*v.get("k20")), "true");
  EXPECT_EQ(json::to_string(*v.get("k21")), "21");
}

TEST(JsonValues, WrittenTextIsAlwaysUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {"/v/\xA9.mp4", "\"/v/\xEF\xBF\xBD.mp4\""},
      {"caf\xC3\xA9 \xF0\x9F\x8E\xAC", "\"caf\xC3\xA9 \xF0\x9F\x8E\xAC\""},
      {"cut \xE2\x82 off", "\"cut \xEF\xBF\xBD off\""},
      {"\xFF\"\x01", "\"\xEF\xBF\xBD\\\"\\u0001\""},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(json::quote(text), want);
    // Keys go through the same quoting as values.
    EXPECT_EQ(json::to_string(json::Value(json::Object{{text, text}})), "{" + want + ":" + want + "}");
  }
}

// Built objects keep insertion order (z before a), unlike parsed ones. An empty optional writes
// null and a filled one writes its string. Written text is spliced in verbatim, so its key order
// and its 1.0 stay as given.
TEST(JsonValues, BuiltDocumentsKeepTheirOrderAndPassWrittenTextOn) {
  std::optional<std::string> absent, tag = "avc1";
  json::Value v = json::Object{{"z", 1},
                               {"a", absent},
                               {"tag", tag},
                               {"value", json::Written{"{\"b\":2,\"a\":[1.0]}"}},
                               {"n", std::uint32_t{7}}};
  EXPECT_EQ(json::to_string(v),
            "{\"z\":1,\"a\":null,\"tag\":\"avc1\",\"value\":{\"b\":2,\"a\":[1.0]},\"n\":7}");
}

// The column counts the characters consumed up to the offending one: 0 for empty input, 3 for
// "nul" at its end, 4 at the stray x. A leading byte-order mark is not skipped but refused at
// column 1.
TEST(JsonValues, SyntaxErrorsNameTheirPlace) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"[1\n,2", "EOF while parsing a list at line 2 column 2"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"1e999", "number out of range at line 1 column 5"},
  };
  for (const auto& [text, msg] : cases) {
    json::Value v;
    json::Error err;
    EXPECT_FALSE(json::parse(text, v, err)) << text;
    EXPECT_EQ(err.to_string(), msg) << text;
  }
}

TEST(JsonValues, KeptTextsAreTheDeepValuesAsWritten) {
  // Objects and arrays two levels down stay text; what is above them, and scalars, are built.
  json::Value v;
  json::Error err;
  ASSERT_TRUE(json::parse_keeping_text(
      R"({"cmd":"c","args":{"p":{"b": [1, {"x":2}],"a":1},"n":null,"s":"t","l":[ ]}})", 2, v, err));
  const json::Value* args = v.get("args");
  ASSERT_TRUE(args && args->as_object());
  EXPECT_EQ(*args->get("p"), json::Value(json::Written{R"({"b": [1, {"x":2}],"a":1})"}));
  EXPECT_EQ(*args->get("l"), json::Value(json::Written{"[ ]"}));
  EXPECT_TRUE(args->get("n")->is_null());
  EXPECT_EQ(*args->get("s"), json::Value("t"));
  // Expanded, a kept text is the tree a plain parse builds.
  json::Value whole;
  ASSERT_TRUE(json::parse(R"({"b": [1, {"x":2}],"a":1})", whole, err));
  // Expanding a kept text gives the same tree that a plain parse of that slice builds.
  EXPECT_EQ(json::expanded(*args->get("p")), whole);
  // A record reads a kept text as it reads the tree.
  Word from_text, from_tree;
  // read_from_value hands deserialize_word a Reader over either form, and both forms must yield
  // the same word.
  ASSERT_TRUE(json::read_from_value(
      json::Written{R"({"text":"a","start":1,"end":2})"},
      [&](json::Reader& r) { return deserialize_word(r, from_text); }, err));
  ASSERT_TRUE(json::read_from_value(
      json::Object{{"text", "a"}, {"start", 1}, {"end", 2}},
      [&](json::Reader& r) { return deserialize_word(r, from_tree); }, err));
  EXPECT_EQ(from_text.text, from_tree.text);
  EXPECT_EQ(from_text.end, from_tree.end);
}

// A syntax error inside a kept container must give the same message and position as a plain parse
// of the whole document.
TEST(JsonValues, KeptTextsAreCheckedAsThoroughly) {
  const char* cases[] = {
      R"({"args":{"p":{"a" 1}}})",   R"({"args":{"p":[1,]}})",           R"({"args":{"p":[1})",
      R"({"args":{"p":{"a":nul}}})", R"({"args":{"p":["a	b"]}})", R"({"args":{"p":[01]}})",
  };
  for (const char* text : cases) {
    json::Value a, b;
    json::Error plain, kept;
    EXPECT_FALSE(json::parse(text, a, plain)) << text;
    EXPECT_FALSE(json::parse_keeping_text(text, 2, b, kept)) << text;
    EXPECT_EQ(kept.to_string(), plain.to_string()) << text;
  }
}

// Word floats use the same forms as format_f64: -1 becomes -1.0, 1e308 stays in exponent form, and
// a NaN start is written as null. Text gets quote, tab and control-byte escapes.
TEST(WordRecord, SerialisesCompactlyWithEscapesAndFloatForms) {
  std::vector<Word> words = {{"Caf\u00e9 \"x\"\t", 0.0, 0.25}, {"b", 1.5, 2.0}, {"\x01", -1, 1e308}};
  EXPECT_EQ(serialize_words(words),
            "[{\"text\":\"Caf\u00e9 "
            "\\\"x\\\"\\t\",\"start\":0.0,\"end\":0.25},{\"text\":\"b\",\"start\":1.5,\"end\":2.0},"
            "{\"text\":\"\\u0001\",\"start\":-1.0,\"end\":1e308}]");
  EXPECT_EQ(serialize_words({}), "[]");
  EXPECT_EQ(serialize_words({{"n", std::nan(""), 1}}), "[{\"text\":\"n\",\"start\":null,\"end\":1.0}]");
}

TEST(WordRecord, ReaderAcceptsObjectsAndArraysAndRefusesWithExactTexts) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted
    std::vector<Word> words = {};
  };
  // Objects may list fields in any order and carry unknown fields, which are skipped, and a
  // three-element array is read by position. Duplicates, missing fields, wrong types and wrong
  // lengths are refused; a top-level object that is not a sequence reports column 0.
  const Case cases[] = {
      {R"([{"text":"a","start":0,"end":1.5}])", nullptr, {{"a", 0, 1.5}}},
      {R"([{"end":2,"extra":{"x":[1,2]},"start":1,"text":"b"}])", nullptr, {{"b", 1, 2}}},
      {R"([["c",0.5,1]])", nullptr, {{"c", 0.5, 1}}},
      {"[]", nullptr, {}},
      {R"([["c",0.5]])", "invalid length 2, expected struct Word with 3 elements at line 1 column 10"},
      {R"([["c",0.5,1,2]])", "trailing characters at line 1 column 13"},
      {R"([{"text":"a","text":"a","start":0,"end":1}])", "duplicate field `text` at line 1 column 19"},
      {R"([{"start":0,"end":1}])", "missing field `text` at line 1 column 20"},
      {R"([{"text":"a","end":1}])", "missing field `start` at line 1 column 21"},
      {R"([{"text":1,"start":0,"end":1}])",
       "invalid type: integer `1`, expected a string at line 1 column 10"},
      {R"([{"text":"a","start":"0","end":1}])",
       "invalid type: string \"0\", expected f64 at line 1 column 24"},
      {R"(["a"])", "invalid type: string \"a\", expected struct Word at line 1 column 4"},
      {R"(["b \"x\"\nc"])", R"(invalid type: string "b \"x\"\nc", expected struct Word at line 1 column 13)"},
      {R"([null])", "invalid type: null, expected struct Word at line 1 column 5"},
      {R"({"text":"a"})", "invalid type: map, expected a sequence at line 1 column 0"},
      {R"(3)", "invalid type: integer `3`, expected a sequence at line 1 column 1"},
  };
  for (const auto& c : cases) {
    std::vector<Word> out;
    json::Error err;
    bool ok = parse_words(c.text, out, err);
    if (c.error) {
      EXPECT_FALSE(ok) << c.text;
      EXPECT_EQ(err.to_string(), c.error) << c.text;
      // A refused document leaves out empty, with no partly read words kept.
      EXPECT_TRUE(out.empty());
    } else {
      EXPECT_TRUE(ok) << c.text << ": " << err.to_string();
      EXPECT_EQ(out, c.words) << c.text;
    }
  }
}

// A misspelt null, a cut-off one and a number are each refused, with the position where reading
// stopped.
TEST(WordRecord, OptionalStringAndStringElements) {
  const std::pair<const char*, const char*> bad[] = {
      {"nulx", "expected ident at line 1 column 4"},
      {"n", "EOF while parsing a value at line 1 column 1"},
      {"5", "invalid type: integer `5`, expected a string at line 1 column 1"},
  };
  for (const auto& [text, msg] : bad) {
    json::Reader r(text);
    std::optional<std::string> out;
    EXPECT_FALSE(r.read_optional_string(out)) << text;
    EXPECT_EQ(r.error()->to_string(), msg);
  }
  // Leading whitespace is skipped, and null clears the earlier "x" instead of leaving it in place.
  json::Reader r(" null");
  std::optional<std::string> out = "x";
  EXPECT_TRUE(r.read_optional_string(out));
  EXPECT_FALSE(out.has_value());
  json::Reader s("\"en\"");
  EXPECT_TRUE(s.read_optional_string(out));
  EXPECT_EQ(out, "en");

  json::Reader arr("[\"a\", \"b\"]");
  std::vector<std::string> got;
  // read_seq calls the element reader once per element, and emplace_back gives each call a fresh
  // string to fill.
  ASSERT_TRUE(arr.read_seq([&](json::Reader& x) { return x.read_string(got.emplace_back()); }));
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
  // end() confirms that the whole input, closing bracket included, was consumed.
  EXPECT_TRUE(arr.end());
}
