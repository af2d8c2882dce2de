// Whether the engines stage (scripts/test.d/50-service-engines.sh) gave the tests a PostgreSQL and a
// Redis to run several instances on.
#pragma once

#include <cstdlib>

namespace quarn::test {

inline bool engines_available() {
  const char* db = std::getenv("QUARN_TEST_DATABASE_URL");
  const char* redis = std::getenv("QUARN_TEST_REDIS_URL");
  return db && *db && redis && *redis;
}

}  // namespace quarn::test
