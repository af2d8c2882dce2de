// How the readers open the activity database.
#pragma once

#include <chrono>

namespace kinlet::context {

struct ReadOptions {
  // How long a statement waits for the recorder's lock before its step gives up. The app uses the
  // default; tests shorten it so a held lock does not cost them seconds.
  std::chrono::milliseconds busy_timeout{5000};
};

}  // namespace kinlet::context
