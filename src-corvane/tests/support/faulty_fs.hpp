#pragma once
// A file system on which every call of one step of a rewrite fails: the
// write of the new text (half of it reaches the disk first), its fsync, or
// the rename that would publish it.

#include <cerrno>
#include <string>

#include "fs/file_system.hpp"

namespace corvane::testing {

class FaultyFs : public files::FileSystem {
 public:
  enum class Op { Write, Fsync, Rename };
  FaultyFs(Op op, int error_number) : op_(op), errno_(error_number) {}

  ssize_t write(int fd, const void* buffer, size_t size) const override {
    if (op_ == Op::Write) {
      (void)FileSystem::write(fd, buffer, size / 2);
      return fail<ssize_t>();
    }
    return FileSystem::write(fd, buffer, size);
  }
  int fsync(int fd) const override { return op_ == Op::Fsync ? fail<int>() : FileSystem::fsync(fd); }
  int rename(const std::string& from, const std::string& to) const override {
    return op_ == Op::Rename ? fail<int>() : FileSystem::rename(from, to);
  }

 private:
  template <class T>
  T fail() const {
    errno = errno_;
    return -1;
  }
  Op op_;
  int errno_;
};

}  // namespace corvane::testing
