#pragma once
// The steps of placing a bundle at which the file system is touched, named for a test seam:
// tests change the file system between steps, as someone racing the installer would.

#include <functional>

#include "installer/test_hooks.h"

namespace orvane::installer {

enum class PlacementStep {
  staged,   // the staging folder was made, nothing is in it yet
  file,     // a package file is about to be written into the staging folder
  flush,    // the staged files are about to be flushed
  rename,   // the staging folder is about to take the bundle folder's name
  verify,   // the bundle folder is about to be verified
  setup_folder,   // a setup program's working folder was made, nothing is in it yet
  setup_program,  // the setup program was written there and is about to start
  discard,  // a folder moved aside under a discard name is about to be deleted
};

// Calls the test's hook, if any, with the step; without tests there is none and nothing runs.
inline void placement_step(PlacementStep step) { test_hooks::placement_step(step); }

// An empty function removes the hook. Runs on whatever thread reaches the step. Builds with tests only.
void set_placement_step_hook_for_test(std::function<void(PlacementStep)> hook);

}  // namespace orvane::installer
