// Simulated builders for a lively first run: they publish presence on a schedule, come and go,
// sometimes go live or run an agent session, and answer direct messages after a short delay.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "service/src/http/api.h"

namespace quarn {

class DemoBuilders {
 public:
  DemoBuilders(Api& api, int count);
  ~DemoBuilders();
  DemoBuilders(const DemoBuilders&) = delete;
  DemoBuilders& operator=(const DemoBuilders&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
};

}  // namespace quarn
