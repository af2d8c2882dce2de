// An answer's bytes kept once in memory the kernel can send from (a sealed memfd): a socket is fed
// from it with sendfile, so a large answer read by many clients is never copied per response.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "common/result.h"

namespace quarn {

class SealedFile {
  struct Made {};  // only seal() makes one

 public:
  // A file holding exactly `bytes`, sealed against every change (writes, shrinking, growing), so a
  // response half sent can rely on the rest staying as it was.
  static kinlet::Result<std::shared_ptr<const SealedFile>> seal(std::string_view bytes);

  SealedFile(Made, int fd, std::size_t size) : fd_(fd), size_(size) {}
  ~SealedFile();
  SealedFile(const SealedFile&) = delete;
  SealedFile& operator=(const SealedFile&) = delete;

  int fd() const { return fd_; }
  std::size_t size() const { return size_; }

 private:
  int fd_;
  std::size_t size_;
};

}  // namespace quarn
