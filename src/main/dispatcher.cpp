/*
 * Looks a command up by name, checks the JSON arguments against the command's declared specs, and
 * then runs the body according to its runs_on. Inline bodies answer on the caller's thread. Async
 * bodies run on one pool, where a thrown std::exception becomes a failure answer. Blocking bodies
 * run on the other pool. Each path calls the reply once, and refusals answer before any body runs.
 */
#include "main/dispatcher.h"

#include <limits>

namespace kinlet::app {
namespace {

std::string invalid_args(const Command& command, const std::string& arg, const std::string& why) {
  return "invalid args `" + arg + "` for command `" + command.name + "`: " + why;
}

// JSON text gives unsigned numbers for non-negative integers, but values built in code may hold them
// signed; both count.
bool is_non_negative_integer(const Json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0);
}

const char* json_kind(const Json& value) {
  if (value.is_number_float()) return "floating point number";
  // Only reached for values that failed is_non_negative_integer, so a signed integer here is below
  // zero: -3 gives "negative integer", 1.5 gives "floating point number".
  if (value.is_number_integer() && !value.is_number_unsigned()) return "negative integer";
  return value.type_name();
}

}  // namespace

std::string unknown_command_text(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

Result<Args> decode_args(const Command& command, const Json& args) {
  // Null means no arguments at all. Any other non-object is refused, e.g. an array gives "expected
  // an object, got array".
  if (!args.is_null() && !args.is_object()) {
    return error("invalid args for command `" + command.name + "`: expected an object, got " +
                 std::string(args.type_name()));
  }
  Args decoded;
  // The loop runs over the declared specs, not the given keys, so undeclared keys are ignored and
  // never reach the body.
  for (const auto& spec : command.args) {
    const Json* given = nullptr;
    if (args.is_object()) {
      auto it = args.find(spec.name);
      if (it != args.end()) given = &*it;
    }
    switch (spec.kind) {
      case ArgKind::OptionalNonNegativeInteger:
        // An absent or null optional key is left out of the decoded map, so the body sees it as
        // missing.
        if (given == nullptr || given->is_null()) break;
        if (!is_non_negative_integer(*given)) {
          return error(invalid_args(
              command, spec.name, std::string("expected a non-negative integer, got ") + json_kind(*given)));
        }
        decoded.emplace(spec.name, *given);
        break;
      case ArgKind::RequiredU32:
        // A key present with a null value counts as given, so it fails the check below and is
        // reported as "null".
        if (given == nullptr)
          return error(invalid_args(command, spec.name, "missing required key " + spec.name));
        // Short-circuiting reads the value as uint64_t only once it is known to be non-negative;
        // 4294967296 is reported as "a larger number".
        if (!is_non_negative_integer(*given) ||
            given->get<uint64_t>() > std::numeric_limits<uint32_t>::max()) {
          return error(
              invalid_args(command, spec.name,
                           std::string("expected an unsigned 32-bit integer, got ") +
                               (is_non_negative_integer(*given) ? "a larger number" : json_kind(*given))));
        }
        decoded.emplace(spec.name, *given);
        break;
    }
  }
  return decoded;
}

Dispatcher::Dispatcher(std::vector<Command> table, CommandEnv env, unsigned async_threads,
                       unsigned blocking_threads)
    : table_(std::move(table)),
      env_(env),
      async_pool_(std::make_unique<TaskPool>(async_threads)),
      blocking_pool_(std::make_unique<TaskPool>(blocking_threads)) {}

void Dispatcher::dispatch(std::string_view name, const Json& args, Reply reply) {
  const Command* command = nullptr;
  // A linear scan in which, with duplicate names, the first entry wins.
  for (const auto& entry : table_) {
    if (entry.name == name) {
      command = &entry;
      break;
    }
  }
  if (command == nullptr) {
    reply(Answer::failure(unknown_command_text(name)));
    return;
  }
  auto decoded = decode_args(*command, args);
  if (!decoded) {
    reply(Answer::failure(decoded.error()));
    return;
  }

  switch (command->runs_on) {
    case RunsOn::Inline:
      reply(command->body(*decoded, env_));
      return;
    case RunsOn::Async:
      // The task keeps a pointer into table_, which stays valid because the pools are destroyed
      // before the table.
      async_pool_->post([this, command, decoded = std::move(*decoded), reply = std::move(reply)]() mutable {
        Answer answer;
        try {
          answer = command->body(decoded, env_);
        } catch (const std::exception& e) {
          // For example, "command sync failed: timeout".
          answer = Answer::failure(std::string("command ") + command->name + " failed: " + e.what());
        }
        reply(std::move(answer));
      });
      return;
    case RunsOn::Blocking:
      // The async task hands the work to the blocking pool and answers what it returns; a worker that
      // throws answers the command's default value instead of an error.
      blocking_pool_->post(
          [this, command, decoded = std::move(*decoded), reply = std::move(reply)]() mutable {
            Answer answer;
            try {
              answer = command->body(decoded, env_);
            } catch (...) {
              // The catch takes every exception type, not just std::exception. Without a fallback
              // the answer is a success holding JSON null.
              answer = Answer::success(command->fallback ? command->fallback() : Json());
            }
            reply(std::move(answer));
          });
      return;
  }
}

}  // namespace kinlet::app
