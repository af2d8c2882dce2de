#include "service/src/http/sealed_bodies.h"

#include <cstdio>

namespace quarn {
namespace {

constexpr auto kSweepEvery = std::chrono::seconds(1);

}  // namespace

std::shared_ptr<const SealedFile> SealedBodies::file_for(const std::shared_ptr<const std::string>& body) {
  if (!body || body->size() < smallest_) return nullptr;
  {
    std::lock_guard lock(mutex_);
    // Answers replaced while no new one was sealed go too, at most a second later.
    if (const auto now = std::chrono::steady_clock::now(); now - swept_ >= kSweepEvery) forget_gone();
    // A live answer at this address is this answer: two live strings never share one.
    const auto it = entries_.find(body.get());
    if (it != entries_.end() && !it->second.body.expired()) return it->second.file;
  }
  // Sealed outside the lock; of two threads sealing the same answer at once, the first kept wins.
  auto sealed = SealedFile::seal(*body);
  if (!sealed) {
    std::fprintf(stderr, "[service] answer sent from memory: %s\n", sealed.error().c_str());
    return nullptr;
  }
  std::lock_guard lock(mutex_);
  forget_gone();
  const auto [it, added] = entries_.try_emplace(body.get(), Entry{body, *sealed});
  return added ? *sealed : it->second.file;
}

std::size_t SealedBodies::held() const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const auto& [bytes, entry] : entries_) n += entry.body.expired() ? 0 : 1;
  return n;
}

void SealedBodies::forget_gone() {
  swept_ = std::chrono::steady_clock::now();
  std::erase_if(entries_, [](const auto& item) { return item.second.body.expired(); });
}

}  // namespace quarn
