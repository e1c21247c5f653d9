/*
 * Translates between the page's JSON messages and the shell's requests and answers. Decoding
 * checks size and nesting before it parses, then reads the id ahead of the other fields so that
 * later errors can carry it; errors found earlier carry id 0. Encoding builds the envelope as text
 * and splices a command's JSON body in unchanged once it has proved to parse.
 */
#include "shell/bridge.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace orvane::shell {

namespace {

// Largest integer up to which a JavaScript number is exact; a larger id could come back to the
// page as a different one.
constexpr std::uint64_t kMaxSafeInteger = (std::uint64_t{1} << 53) - 1;

// The deepest nesting of arrays and objects in JSON text, stopping as soon as it passes `limit`.
// A plain scan without recursion; strings are skipped, everything else is the parser's business.
std::size_t nesting_depth(std::string_view text, std::size_t limit) {
  // "[[1]]" gives 2. With a limit of 64 the scan stops at 65, which is enough for the caller's
  // comparison.
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      // A backslash shields exactly one character, so an escaped quote does not end the string and
      // brackets after it stay uncounted.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) break;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// Invalid UTF-8 is replaced rather than thrown on, so any error text can be sent.
std::string text_json(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::expected<BridgeRequest, BridgeError> decode_request(std::string_view message) {
  if (message.size() > kMaxMessageBytes) return std::unexpected(BridgeError{0, "bridge message too large"});
  if (nesting_depth(message, kMaxNesting) > kMaxNesting) {
    return std::unexpected(BridgeError{0, "malformed bridge message"});
  }
  // Parse errors yield a discarded value here instead of an exception.
  const auto json = nlohmann::json::parse(message, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::unexpected(BridgeError{0, "malformed bridge message"});
  BridgeRequest request;
  const auto id = json.find("id");
  // Negative numbers and fractions such as 1.0 are not unsigned integers to the parser and fail
  // here.
  if (id == json.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() > kMaxSafeInteger) {
    return std::unexpected(BridgeError{0, "bridge message without a valid id"});
  }
  request.id = id->get<std::uint64_t>();
  const auto cmd = json.find("cmd");
  if (cmd == json.end() || !cmd->is_string()) {
    return std::unexpected(BridgeError{request.id, "bridge message without a command name"});
  }
  request.cmd = cmd->get<std::string>();
  // "raw" wins when both fields are present. Each element must be an integer from 0 to 255:
  // [72,105] becomes the two bytes "Hi".
  if (const auto raw = json.find("raw"); raw != json.end()) {
    if (!raw->is_array()) return std::unexpected(BridgeError{request.id, "malformed raw arguments"});
    request.raw = true;
    request.args.reserve(raw->size());
    for (const auto& b : *raw) {
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) {
        return std::unexpected(BridgeError{request.id, "malformed raw arguments"});
      }
      request.args.push_back(static_cast<char>(b.get<std::uint64_t>()));
    }
  } else if (const auto args = json.find("args"); args != json.end()) {
    // An explicit null becomes the text "null", whereas a missing field leaves `args` empty.
    request.args = args->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return request;
}

std::string encode_answer(std::uint64_t id, const Outcome& outcome) {
  std::string out = "{\"id\":" + std::to_string(id);
  if (outcome.ok) {
    // An empty success body stands for null, since an empty value would break the envelope.
    const std::string_view body = outcome.body.empty() ? std::string_view("null") : std::string_view(outcome.body);
    if (nlohmann::json::accept(body)) {
      out += ",\"ok\":true,\"value\":";
      out += body;
      out += '}';
      return out;
    }
    out += ",\"ok\":false,\"error\":" + text_json("command answered with malformed JSON") + "}";
    return out;
  }
  out += ",\"ok\":false,\"error\":" + text_json(outcome.body) + "}";
  return out;
}

}  // namespace orvane::shell
