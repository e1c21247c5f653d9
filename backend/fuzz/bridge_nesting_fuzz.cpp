// Bridge messages far above libFuzzer's default input size, where deep nesting lives: the
// input as a whole message and as the arguments of one, decoded and answered back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/bridge.h"

namespace {

void round_trip(std::string_view message) {
  if (const auto request = orvane::shell::decode_request(message)) {
    (void)orvane::shell::encode_answer(request->id, {true, request->raw ? "null" : request->args});
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip(text);
  round_trip(R"({"id":1,"cmd":"installer_tasks","args":)" + std::string(text) + "}");
  return 0;
}
