#include "app/serving.hpp"

#include <memory>
#include <ostream>

#include "app/branch_join.hpp"

namespace corvane::app {

Result<void, std::string> run_together(ServerRun grpc, ServerRun http) {
  auto join = std::make_shared<BranchJoin>();
  BranchJoin::start(join, std::move(grpc));
  BranchJoin::start(join, std::move(http));
  if (auto failed = join->wait_first_error(2)) return err(std::move(*failed));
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
  return outcome.ok();
}

}  // namespace corvane::app
