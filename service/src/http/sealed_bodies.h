// The sealed files of answers many responses share (the presence list, shared change lists): one
// file per answer, made when it is first sent and kept while the answer lives, so a newer version
// replacing an answer lets its file go once the last response sending it is done.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "service/src/http/sealed_file.h"

namespace quarn {

class SealedBodies {
 public:
  // Answers shorter than `smallest` bytes are not worth a file: copying them costs less than the
  // file's pages and the extra system call.
  explicit SealedBodies(std::size_t smallest) : smallest_(smallest) {}

  // The file holding `body`'s bytes; null for a short body, or when no file could be made (the
  // body is then sent from memory, as it would be without files).
  std::shared_ptr<const SealedFile> file_for(const std::shared_ptr<const std::string>& body);
  // How many answers have a file now.
  std::size_t held() const;

 private:
  struct Entry {
    std::weak_ptr<const std::string> body;  // shares the answer's life (an aliasing pointer's owner)
    std::shared_ptr<const SealedFile> file;
  };
  // Lets the files of answers nobody holds any more go (their last responses keep them until done).
  void forget_gone();

  std::size_t smallest_;
  mutable std::mutex mutex_;
  std::unordered_map<const std::string*, Entry> entries_;
  std::chrono::steady_clock::time_point swept_;
};

}  // namespace quarn
