#pragma once
// The command run time: a fixed pool of worker threads on which commands run as tasks.

#include <functional>

namespace orvane::lib {

// Queues `task` on the shared pool, which is created by the first call. Tasks run in any order
// and at the same time as each other; nobody joins them. False when the pool has no thread
// (none could be started); the task is then dropped and the caller must answer for it.
// `task` must not throw: a task that throws is stopped there and nothing else happens.
bool spawn_task(std::function<void()> task);

}  // namespace orvane::lib
