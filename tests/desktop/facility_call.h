// Calls a shell facility the way the page does and waits for its answer.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "shell/shell.h"

namespace kinlet::test_desktop {

// ok is the facility's success flag and value its parsed JSON answer, which the tests expect to be
// a message string on failure.
struct FacilityAnswer {
  bool ok = false;
  nlohmann::json value;
};

inline FacilityAnswer call_facility(shell::Facility& facility, std::string_view operation,
                                    const nlohmann::json& args) {
  // The promise is shared with the callback, so it stays alive even if the wait below gives up and
  // the facility answers later.
  auto answered = std::make_shared<std::promise<FacilityAnswer>>();
  auto future = answered->get_future();
  facility.call(operation, args.dump(), [answered](bool ok, std::string json) {
    answered->set_value(FacilityAnswer{ok, nlohmann::json::parse(json)});
  });
  // A facility that never calls back fails the test with an exception after sixty seconds instead
  // of hanging it.
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    throw std::runtime_error("the facility never answered");
  }
  return future.get();
}

}  // namespace kinlet::test_desktop
