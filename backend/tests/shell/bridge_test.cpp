/*
 * Exercises both directions of the page bridge: decode_request turns a JSON message into an id, a
 * command and argument text or raw bytes, and encode_answer turns an Outcome into the JSON
 * envelope for the same id. Failures on the way in are returned as a rejection that carries the id
 * when it could be read. The nesting test chains the two, feeding accepted arguments back out as
 * an answer.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/bridge.h"

namespace orvane::shell {
namespace {

// Arguments come back as compact JSON text, so { "a" : [ 1 , 2 ] } becomes {"a":[1,2]}. Absent
// args give an empty string, but an explicit null gives the text null. A raw array becomes one
// byte per number and sets the raw flag. The large id is 2^53 - 1, the last integer up to which
// JavaScript numbers are exact.
TEST(BridgeCodec, DecodesCalls) {
  struct Case {
    const char* message;
    std::uint64_t id;
    const char* cmd;
    // A std::string rather than a C string, because the raw case starts with a zero byte.
    std::string args;
    bool raw;
  };
  const Case cases[] = {
      {R"({"id":1,"cmd":"app_info"})", 1, "app_info", "", false},
      {R"({"id":2,"cmd":"installer_cancel","args":{"taskId":"dl_1"}})", 2, "installer_cancel", R"({"taskId":"dl_1"})",
       false},
      {R"({ "cmd" : "x", "id" : 9007199254740991, "args" : { "a" : [ 1 , 2 ] } })", 9007199254740991ULL, "x",
       R"({"a":[1,2]})", false},
      {R"({"id":3,"cmd":"x","args":null})", 3, "x", "null", false},
      {R"({"id":4,"cmd":"x","raw":[0,255,65]})", 4, "x", std::string("\0\xff" "A", 3), true},
      {R"({"id":5,"cmd":"","args":{}})", 5, "", "{}", false},
  };
  for (const auto& c : cases) {
    const auto request = decode_request(c.message);
    ASSERT_TRUE(request) << c.message << ": " << request.error().text;
    EXPECT_EQ(request->id, c.id) << c.message;
    EXPECT_EQ(request->cmd, c.cmd) << c.message;
    EXPECT_EQ(request->args, c.args) << c.message;
    EXPECT_EQ(request->raw, c.raw) << c.message;
  }
}

// An id that is missing, negative, fractional, a string or as large as 2^53 is reported as 0. Once
// the id is valid, later faults still carry it, so the cases with id 7 keep 7 although cmd or raw
// is wrong; 256 fails because it does not fit a byte.
TEST(BridgeCodec, RefusesMalformedMessages) {
  struct Case {
    const char* message;
    std::uint64_t id;  // the id the rejection can still carry
  };
  const Case cases[] = {
      {"", 0},
      {"not json", 0},
      {"[1,2]", 0},
      {R"({"cmd":"x"})", 0},
      {R"({"id":-1,"cmd":"x"})", 0},
      {R"({"id":1.5,"cmd":"x"})", 0},
      {R"({"id":"1","cmd":"x"})", 0},
      {R"({"id":9007199254740992,"cmd":"x"})", 0},
      {R"({"id":7})", 7},
      {R"({"id":7,"cmd":5})", 7},
      {R"({"id":7,"cmd":"x","raw":"AAA="})", 7},
      {R"({"id":7,"cmd":"x","raw":[256]})", 7},
  };
  for (const auto& c : cases) {
    const auto request = decode_request(c.message);
    ASSERT_FALSE(request) << c.message;
    EXPECT_EQ(request.error().id, c.id) << c.message;
    EXPECT_FALSE(request.error().text.empty());
  }
  EXPECT_FALSE(decode_request(std::string(kMaxMessageBytes + 1, ' ')));
}

// An empty success body is sent as null. Error text is escaped as a JSON string, and a byte that
// is not valid UTF-8 is replaced by U+FFFD, the bytes EF BF BD, so that the envelope still parses.
TEST(BridgeCodec, EncodesAnswersThePageCanParse) {
  struct Case {
    Outcome outcome;
    nlohmann::json expected;
  };
  const Case cases[] = {
      {{true, R"({"name":"Orvane Hub Staging","version":"0.1.0"})"},
       {{"id", 12}, {"ok", true}, {"value", {{"name", "Orvane Hub Staging"}, {"version", "0.1.0"}}}}},
      {{true, "null"}, {{"id", 12}, {"ok", true}, {"value", nullptr}}},
      {{true, ""}, {{"id", 12}, {"ok", true}, {"value", nullptr}}},
      {{true, "[]"}, {{"id", 12}, {"ok", true}, {"value", nlohmann::json::array()}}},
      {{false, "busy"}, {{"id", 12}, {"ok", false}, {"error", "busy"}}},
      {{false, "a \"quoted\"\n\\ text"}, {{"id", 12}, {"ok", false}, {"error", "a \"quoted\"\n\\ text"}}},
      {{false, "bad \xff byte"}, {{"id", 12}, {"ok", false}, {"error", "bad \xEF\xBF\xBD byte"}}},
  };
  for (const auto& c : cases) {
    const std::string text = encode_answer(12, c.outcome);
    // The last argument turns exceptions off; a parse failure then shows up as a discarded value.
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << text;
    EXPECT_EQ(parsed, c.expected) << text;
  }
  // A body that is not one JSON value never reaches the page as a success.
  for (const char* body : {"{", "1 2", "undefined", "{\"a\":1}x"}) {
    const auto parsed = nlohmann::json::parse(encode_answer(1, {true, body}));
    EXPECT_EQ(parsed["ok"], false) << body;
    EXPECT_TRUE(parsed["error"].is_string()) << body;
  }
}

// Arguments nested `levels` deep inside the message object (which is one level itself).
std::string nested_message(std::size_t levels, char open = '[', char close = ']') {
  std::string args;
  // Two levels give [[1]] with brackets and {"a":{"a":1}} with braces.
  for (std::size_t i = 0; i < levels; ++i) args += open == '{' ? std::string("{\"a\":") : std::string(1, open);
  args += "1";
  args += std::string(levels, close);
  return R"({"id":8,"cmd":"installer_tasks","args":)" + args + "}";
}

// The message object itself counts as a level, so kMaxNesting - 1 levels of arguments land exactly
// on the limit and kMaxNesting levels are one too many.
TEST(BridgeCodec, BoundsNesting) {
  struct Case {
    const char* what;
    std::string message;
    bool accepted;
  };
  // The middle piece is an escaped quote followed by brackets. A depth count that took that quote
  // for the end of the string would count the 100,000 braces after it and refuse the message.
  const std::string in_string = std::string(100'000, '[') + "\\\"[{" + std::string(100'000, '{');
  const Case cases[] = {
      // A message of about 200 KB, far under the size cap, that once overflowed the stack.
      {"100,000 nested arrays", nested_message(100'000), false},
      {"100,000 nested objects", nested_message(100'000, '{', '}'), false},
      {"never closed", R"({"id":8,"cmd":"x","args":)" + std::string(100'000, '['), false},
      {"one past the limit", nested_message(kMaxNesting), false},
      {"at the limit", nested_message(kMaxNesting - 1), true},
      {"brackets inside a text do not count", R"({"id":8,"cmd":"x","args":{"a":")" + in_string + R"("}})", true},
  };
  for (const auto& c : cases) {
    const auto request = decode_request(c.message);
    EXPECT_EQ(static_cast<bool>(request), c.accepted) << c.what;
    // error() may be read only when decoding failed, hence the second condition after a non-fatal
    // check.
    if (!c.accepted && !request) {
      EXPECT_EQ(request.error().text, "malformed bridge message") << c.what;
    }
    if (request) {
      // Whatever was accepted goes all the way back out as an answer.
      const auto parsed = nlohmann::json::parse(encode_answer(request->id, {true, request->args}), nullptr, false);
      EXPECT_FALSE(parsed.is_discarded()) << c.what;
      EXPECT_EQ(parsed["ok"], true) << c.what;
    }
  }
}

}  // namespace
}  // namespace orvane::shell
