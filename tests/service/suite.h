// What the API suites share: one service process per suite, and reading answer bodies as JSON.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/service/service_harness.h"

namespace quarn::test {

// An answer body as JSON; null when it is not JSON.
inline nlohmann::json J(const std::string& text) {
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  return parsed.is_discarded() ? nlohmann::json() : parsed;
}

// A development service without request or write allowances, for tests that send many requests
// on purpose (races, quotas, backlogs).
inline const std::vector<std::string> kUnlimitedDevService = {"--dev-login", "--rate-limit", "0",
                                                              "--write-rate", "0"};

// A suite whose tests share one service: each suite starts it in SetUpTestSuite with its flags;
// suites run one after another, so one slot serves them all.
class SharedServiceSuite : public ::testing::Test {
 protected:
  static void start(std::vector<std::string> args) {
    server_ = std::make_unique<ServiceProcess>(std::move(args));
  }
  static void TearDownTestSuite() { server_.reset(); }
  static ServiceProcess& s() { return *server_; }

  struct User {
    std::string handle, token;
  };
  // A new user signed in to the suite's service.
  static User user(const std::string& stem) {
    User u{unique_handle(stem), ""};
    u.token = s().sign_in(u.handle);
    return u;
  }

 private:
  static inline std::unique_ptr<ServiceProcess> server_;
};

}  // namespace quarn::test
