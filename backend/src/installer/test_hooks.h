#pragma once
// Where tests reach into the engine: a hook at each step of placing a bundle, one before a task
// starts installing, the download options, and how long an uninstall is waited for. Builds with
// tests (ORVANE_TEST_HOOKS) keep what the tests set (through the *_for_test setters of each part's
// header) in the *_test_hooks.cpp files; every other build gets the inline answers below, which do
// nothing, and has neither the setters nor anything they set.

#include <chrono>
#include <optional>
#include <string>

#include "installer/download.h"

namespace orvane::installer {

enum class PlacementStep;

namespace test_hooks {

#if ORVANE_TEST_HOOKS
void placement_step(PlacementStep step);
void before_installing(const std::string& task_id);
std::optional<DownloadOptions> download_options();
std::optional<std::chrono::milliseconds> uninstall_deadline();
#else
inline void placement_step(PlacementStep) {}
inline void before_installing(const std::string&) {}
inline std::optional<DownloadOptions> download_options() { return std::nullopt; }
inline std::optional<std::chrono::milliseconds> uninstall_deadline() { return std::nullopt; }
#endif

}  // namespace test_hooks
}  // namespace orvane::installer
