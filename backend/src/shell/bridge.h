#pragma once
// The messages between the page's invoke() and the shell.
//
// Page -> shell: {"id": <integer>, "cmd": "<name>", "args": <any JSON>} or, for raw bytes,
// {"id": ..., "cmd": ..., "raw": [<byte>, ...]}. No "args" means no arguments.
// Shell -> page: {"id": ..., "ok": true, "value": <JSON>} or {"id": ..., "ok": false,
// "error": "<text>"}; invoke() resolves with the value or rejects with the bare text.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "shell/call.h"

namespace orvane::shell {

inline constexpr std::size_t kMaxMessageBytes = 8 * 1024 * 1024;
// Arrays and objects nested deeper than this (the message itself counts as one) are malformed.
// Every command takes one flat object; the limit keeps every later step over the arguments, some
// of which recurse, far from the end of the stack.
inline constexpr std::size_t kMaxNesting = 64;

struct BridgeRequest {
  std::uint64_t id = 0;
  std::string cmd;
  std::string args;  // compact JSON text; empty when the page sent none; the bytes when raw
  bool raw = false;
};

// A malformed message gives the rejection text (and the id when one could be read).
struct BridgeError {
  std::uint64_t id = 0;
  std::string text;
};

std::expected<BridgeRequest, BridgeError> decode_request(std::string_view message);

// A success body that is not one JSON value becomes a rejection, so the page never receives
// something it cannot parse.
std::string encode_answer(std::uint64_t id, const Outcome& outcome);

}  // namespace orvane::shell
