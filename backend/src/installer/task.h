#pragma once
// The task record that the installer commands report.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/error.h"

namespace orvane::installer {

enum class TaskStatus : std::uint8_t { queued, downloading, verifying, installing, completed, failed, cancelled };

std::string_view status_text(TaskStatus status) noexcept;
bool is_active(TaskStatus status) noexcept;

struct Task {
  std::string id;
  std::string product_id;
  std::string product_name;
  std::string version;
  TaskStatus status = TaskStatus::queued;
  std::uint64_t received_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t speed_bytes_per_sec = 0;
  float install_progress = 0.0f;
  bool installer_window = false;
  std::optional<InstallerError> error;
  std::uint64_t started_at = 0;
  std::optional<std::uint64_t> finished_at;

  // Compact JSON object, members in record order.
  std::string serialize() const;
  void serialize_to(std::string& out) const;
  // Shortest text that reads back to the same float; whole values keep ".0"; null when not finite.
  static void serialize_install_progress(std::string& out, float value);
};

std::string serialize_tasks(const std::vector<Task>& tasks);

}  // namespace orvane::installer
