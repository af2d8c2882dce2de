/*
 * Lets the page restart the program in place or end it. Restart replaces the running image with
 * the executable and arguments captured at construction. Exit ends the process at once with a
 * status the page chooses. Both paths flush C stdio buffers first, since neither returns through
 * normal shutdown.
 */
#include "shell/facilities/process_facility.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

namespace kinlet::shell {
namespace {

using Json = nlohmann::json;

class ProcessFacility final : public Facility {
 public:
  ProcessFacility(std::filesystem::path executable, std::vector<std::string> argv)
      : executable_(std::move(executable)), argv_(std::move(argv)) {}
  std::string_view name() const override { return "process"; }

  void call(std::string_view operation, const std::string& args_json, ReplyFn reply) override {
    if (operation == "restart") {
      restart(reply);
    } else if (operation == "exit") {
      Json args = Json::parse(args_json, nullptr, false);
      int code = 0;
      if (args.is_object() && args.contains("code") && !args["code"].is_null()) {
        if (!args["code"].is_number_integer()) {
          reply(false, Json("process.exit: `code` must be an integer").dump());
          return;
        }
        // Only the low eight bits survive as an exit status, so masking keeps the value in range:
        // -1 becomes 255 and 256 becomes 0.
        code = static_cast<int>(args["code"].get<long long>() & 0xff);
      }
      std::fflush(nullptr);
      // _Exit skips destructors and atexit handlers, so nothing else runs after the flush above.
      std::_Exit(code);
    } else {
      reply(false, Json("process." + std::string(operation) + " is not a process operation").dump());
    }
  }

 private:
  void restart(const ReplyFn& reply) {
    std::vector<char*> args;
    args.reserve(argv_.size() + 1);
    for (auto& arg : argv_) args.push_back(arg.data());
    args.push_back(nullptr);
    std::fflush(nullptr);
    ::execv(executable_.c_str(), args.data());
    // Only reached when the new program could not start; this one keeps running.
    reply(false, Json("process.restart failed: " + std::string(std::strerror(errno))).dump());
  }

  std::filesystem::path executable_;
  std::vector<std::string> argv_;
};

}  // namespace

std::unique_ptr<Facility> make_process_facility(std::filesystem::path executable,
                                                std::vector<std::string> argv) {
  // execv needs at least argv[0], so an empty list gets the executable path.
  if (argv.empty()) argv.push_back(executable.string());
  return std::make_unique<ProcessFacility>(std::move(executable), std::move(argv));
}

}  // namespace kinlet::shell
