// Routes a named invocation to its command: exact name match, arguments decoded and checked before
// the body runs, inline bodies answered at once, async and blocking ones on their pools.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "main/command.h"
#include "main/task_pool.h"

namespace kinlet::app {

class Dispatcher {
 public:
  Dispatcher(std::vector<Command> table, CommandEnv env, unsigned async_threads = 2,
             unsigned blocking_threads = 4);

  // Answers through `reply` exactly once: before returning for inline commands and refusals, later
  // (from a pool thread) for the others. `args` is the JSON the caller sent (an object, or null).
  void dispatch(std::string_view name, const Json& args, Reply reply);

  const std::vector<Command>& table() const { return table_; }

 private:
  std::vector<Command> table_;
  CommandEnv env_;
  // Declared last so their threads stop before the table they use goes away.
  std::unique_ptr<TaskPool> async_pool_;
  std::unique_ptr<TaskPool> blocking_pool_;
};

// The channel's own refusal texts.
std::string unknown_command_text(std::string_view name);
// Decodes `args` against the command's declared arguments; an error text names the argument.
Result<Args> decode_args(const Command& command, const Json& args);

}  // namespace kinlet::app
