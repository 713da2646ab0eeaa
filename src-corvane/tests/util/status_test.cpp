/*
 * Checks the two text forms of Status, the name of each StatusCode value in enum order, and that
 * Result keeps a value apart from an error even when both have the same type.
 */
#include "util/status.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Status, TextFormAndDebugText) {
  const struct {
    Status status;
    std::string text;
    std::string debug;
  } cases[] = {
      {Status::internal("boom"), "code: 'Internal error', message: \"boom\"",
       "Status { code: Internal, message: \"boom\", source: None }"},
      {Status::internal(""), "code: 'Internal error'", "Status { code: Internal, source: None }"},
      {Status::not_found("say \"hi\""),
       "code: 'Some requested entity was not found', message: \"say \\\"hi\\\"\"",
       "Status { code: NotFound, message: \"say \\\"hi\\\"\", source: None }"},
      {Status::invalid_argument("x"), "code: 'Client specified an invalid argument', message: \"x\"",
       "Status { code: InvalidArgument, message: \"x\", source: None }"},
  };
  // An empty message drops the message part from both forms, and quotes inside a message are
  // escaped with a backslash in both.
  for (const auto& c : cases) {
    EXPECT_EQ(c.status.to_string(), c.text);
    EXPECT_EQ(c.status.debug_text(), c.debug);
  }
}

TEST(Status, CodeNamesInOrder) {
  const char* names[] = {"Ok",        "Cancelled",         "Unknown",          "InvalidArgument",
                         "DeadlineExceeded", "NotFound",   "AlreadyExists",    "PermissionDenied",
                         "ResourceExhausted", "FailedPrecondition", "Aborted", "OutOfRange",
                         "Unimplemented", "Internal",      "Unavailable",      "DataLoss",
                         "Unauthenticated"};
  // Casting 0 through 16 ties each name to its enum position, so reordering StatusCode makes this
  // loop fail.
  for (int i = 0; i <= 16; ++i) EXPECT_EQ(status_code_name(static_cast<StatusCode>(i)), names[i]);
}

TEST(Result, HoldsValueOrErrorEvenOfTheSameType) {
  Result<std::string, std::string> good = std::string("v");
  // err() marks the string as the error; the plain string on the line above is taken as the value
  // of the same type.
  Result<std::string, std::string> bad = err(std::string("e"));
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, "v");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "e");
  // A default-built Result<void, Status> counts as success.
  Result<void, Status> done;
  Result<void, Status> failed = err(Status::internal("x"));
  EXPECT_TRUE(done.ok());
  EXPECT_EQ(failed.error().message(), "x");
}

}  // namespace
}  // namespace corvane
