#pragma once
// The process's pool for work that blocks: handler bodies that run uv or wait
// on the keychain, and the uv cache prune. It grows by one thread whenever a
// task finds no idle one (nothing waits behind a slow task) and lets a thread
// go after it has been idle for a while.

#include <chrono>
#include <functional>

namespace corvane::utils::blocking_pool {

// Runs `task` on a pool thread. An exception escaping the task is passed to
// `on_failure` (when given) with its text, on the same thread; it never ends
// the process.
void submit(std::function<void()> task, std::function<void(const char* failure)> on_failure = {});

// How long an idle pool thread waits for work before it ends.
inline constexpr std::chrono::seconds IDLE_TIMEOUT{10};

}  // namespace corvane::utils::blocking_pool
