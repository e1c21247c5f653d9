#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/bridge.h"

namespace orvane::shell {
namespace {

TEST(BridgeCodec, DecodesCalls) {
  struct Case {
    const char* message;
    std::uint64_t id;
    const char* cmd;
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

TEST(BridgeCodec, EncodesAnswersThePageCanParse) {
  struct Case {
    lib::Outcome outcome;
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

}  // namespace
}  // namespace orvane::shell
