// The JSON writer: strings that read back as they were, whatever their
// bytes, and separators and nesting that are always well formed.

#include "core/json_writer.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

TEST(JsonWriter, QuotesEveryTextSoThatItReadsBackAsItWas) {
  struct Case {
    std::string text;
    const char* quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text, 1.5", R"("plain text, 1.5")"},
      {"a \"quoted\" C:\\path", R"("a \"quoted\" C:\\path")"},
      {"line\nnext\ttab\rreturn", R"("line\nnext\ttab\rreturn")"},
      {std::string("nul\0bell\a", 9) + "\x1f\x7f", R"("nul\u0000bell\u0007\u001f\u007f")"},
      // UTF-8 passes as it is: two, three and four bytes.
      {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82",
       "\"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x99\x82\""},
      // What is not UTF-8 becomes U+FFFD, a byte at a time: a stray
      // continuation byte, a cut sequence, an overlong form, a surrogate,
      // a code point above U+10FFFF, and bytes that never start one.
      {"a\x80z", R"("a\ufffdz")"},
      {"cut \xe2\x82", R"("cut \ufffd\ufffd")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},
      {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"\xfe\xff", R"("\ufffd\ufffd")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(kiv::JsonQuoted(c.text), c.quoted);
  }
}

TEST(JsonWriter, WritesNestedValuesOnOneLineOrIndented) {
  const auto write = [](bool indented) {
    kiv::JsonWriter json(indented);
    json.BeginObject();
    json.Key("ok").Bool(false);
    json.Key("list").BeginArray().String("a").Number(std::uint64_t{18446744073709551615u}).EndArray();
    json.Key("empty").BeginObject().EndObject();
    json.Key("none").BeginArray().EndArray();
    json.Key("inner").BeginObject().Key("n").Number(std::int64_t{-5}).Key("x").Null().EndObject();
    json.EndObject();
    return json.Text();
  };
  EXPECT_EQ(write(false), R"({"ok": false, "list": ["a", 18446744073709551615], "empty": {}, "none": [], )"
                          R"("inner": {"n": -5, "x": null}})");
  EXPECT_EQ(write(true),
            "{\n"
            "  \"ok\": false,\n"
            "  \"list\": [\n"
            "    \"a\",\n"
            "    18446744073709551615\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"none\": [],\n"
            "  \"inner\": {\n"
            "    \"n\": -5,\n"
            "    \"x\": null\n"
            "  }\n"
            "}");
}

TEST(JsonWriter, WritesNumbersThatJsonCanHold) {
  struct Case {
    double value;
    int decimals;  // -1: the shortest text
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {0.1, -1, "0.1"},
      {1e21, -1, "1e+21"},
      {-2.5e-7, -1, "-2.5e-07"},
      {inf, -1, "null"},
      {std::numeric_limits<double>::quiet_NaN(), -1, "null"},
      {12.3456, 3, "12.346"},
      {0.0004, 3, "0.000"},
      {3.0, 3, "3.000"},
      {-inf, 3, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    kiv::JsonWriter json;
    if (c.decimals < 0) {
      json.Number(c.value);
    } else {
      json.Fixed(c.value, c.decimals);
    }
    EXPECT_EQ(json.Text(), c.text);
  }
}

}  // namespace
