/*
 * Classifies task statuses and writes task records as compact JSON. Both serialize and
 * serialize_tasks go through serialize_to, which appends to the caller's string, so a whole list
 * grows in one buffer. Nothing here takes a lock: pass tasks that no other thread is changing,
 * such as copies.
 */
#include "installer/task.h"

#include <charconv>
#include <cmath>

#include "installer/json_writer.h"

namespace orvane::installer {

std::string_view status_text(TaskStatus status) noexcept {
  switch (status) {
    case TaskStatus::queued: return "queued";
    case TaskStatus::downloading: return "downloading";
    case TaskStatus::verifying: return "verifying";
    case TaskStatus::installing: return "installing";
    case TaskStatus::completed: return "completed";
    case TaskStatus::failed: return "failed";
    case TaskStatus::cancelled: return "cancelled";
  }
  // Reached only by a value outside the enumerators, for instance one cast from an integer.
  return "failed";
}

// The three statuses left out are final; the engine answers busy or allows removal on the strength
// of this split.
bool is_active(TaskStatus status) noexcept {
  return status == TaskStatus::queued || status == TaskStatus::downloading || status == TaskStatus::verifying ||
         status == TaskStatus::installing;
}

void Task::serialize_install_progress(std::string& out, float value) {
  // JSON has no NaN or infinity.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string_view text(buf, ec == std::errc{} ? static_cast<std::size_t>(end - buf) : 0);
  out += text;
  // to_chars writes 1.0f as "1", which becomes "1.0" here; "0.25" has a point and "1e+20" an
  // exponent, so both stay as they are.
  if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

namespace {
void append_u64(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so the conversion cannot run out of room and its error
  // code is not examined.
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, end);
}
}  // namespace

void Task::serialize_to(std::string& out) const {
  out += "{\"id\":";
  append_json_string(out, id);
  out += ",\"productId\":";
  append_json_string(out, product_id);
  out += ",\"productName\":";
  append_json_string(out, product_name);
  out += ",\"version\":";
  append_json_string(out, version);
  out += ",\"status\":\"";
  // Status texts are fixed words without quotes or backslashes, so they need no escaping.
  out += status_text(status);
  out += "\",\"receivedBytes\":";
  append_u64(out, received_bytes);
  out += ",\"totalBytes\":";
  append_u64(out, total_bytes);
  out += ",\"speedBytesPerSec\":";
  append_u64(out, speed_bytes_per_sec);
  out += ",\"installProgress\":";
  serialize_install_progress(out, install_progress);
  out += ",\"installerWindow\":";
  out += installer_window ? "true" : "false";
  out += ",\"error\":";
  if (error) {
    append_json_string(out, error->text());
  } else {
    out += "null";
  }
  out += ",\"startedAt\":";
  append_u64(out, started_at);
  out += ",\"finishedAt\":";
  if (finished_at) {
    append_u64(out, *finished_at);
  } else {
    out += "null";
  }
  out += '}';
}

std::string Task::serialize() const {
  std::string out;
  serialize_to(out);
  return out;
}

std::string serialize_tasks(const std::vector<Task>& tasks) {
  std::string out = "[";
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    // The comma goes before each element but the first, so an empty list gives "[]".
    if (i) out += ',';
    tasks[i].serialize_to(out);
  }
  out += ']';
  return out;
}

}  // namespace orvane::installer
