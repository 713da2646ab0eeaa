/*
 * Runs the gRPC and HTTP servers on two detached threads and waits until one fails or both have
 * ended, counting through a shared Join under its mutex. serve_with writes the outcome to the
 * given stream and returns whether it was success.
 */
#include "serving.hpp"

#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>

namespace corvane::serving {
namespace {

// Shared with the server threads, which may outlive the join when the other
// server failed first.
struct Join {
  std::mutex mutex;
  std::condition_variable changed;
  int ended = 0;
  std::optional<std::string> first_error;
};

// Each thread holds its own copy of join, so the state stays valid after run_together has
// returned. Only the first error is kept.
void start_thread(const std::shared_ptr<Join>& join, ServerRun run) {
  std::thread([join, run = std::move(run)] {
    auto outcome = run();
    std::lock_guard lock(join->mutex);
    ++join->ended;
    if (!outcome && !join->first_error) join->first_error = std::move(outcome).error();
    join->changed.notify_all();
  }).detach();
}

}  // namespace

Result<void, std::string> run_together(ServerRun grpc, ServerRun http) {
  auto join = std::make_shared<Join>();
  start_thread(join, std::move(grpc));
  start_thread(join, std::move(http));
  std::unique_lock lock(join->mutex);
  // Returns as soon as either server fails, while the other keeps running; success needs ended to
  // reach 2.
  join->changed.wait(lock, [&] { return join->first_error || join->ended == 2; });
  if (join->first_error) return err(*join->first_error);
  return {};
}

bool serve_with(ServerRun grpc, ServerRun http, std::ostream& err) {
  auto outcome = run_together(std::move(grpc), std::move(http));
  if (!outcome) {
    err << kServersFailed << outcome.error() << "\n";
  } else {
    err << kBothServersEnded << "\n";
  }
  err.flush();
  // True only when both servers ended without error, once the message has been flushed.
  return outcome.ok();
}

}  // namespace corvane::serving
