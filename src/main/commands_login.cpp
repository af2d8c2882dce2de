// start_login: the browser sign-in. Answers the sign-in address at once; the waiter that stores the
// result runs on in the background.
#include <memory>

#include "auth/login_waiter.h"
#include "main/command.h"
#include "mcp_setup/mcp_installer.h"

namespace kinlet::app {

std::vector<Command> login_commands() {
  return {{.name = "start_login",
           .runs_on = RunsOn::Inline,
           .args = {},
           .body =
               [](const Args&, CommandEnv& env) {
                 auto flow = auth::start_login(env.settings.service_origin);
                 if (!flow) return Answer::failure(flow.error());
                 std::string address = flow->auth_url;
                 // Background work takes a copyable function; the flow travels in a shared holder.
                 auto owned = std::make_shared<auth::LoginFlow>(std::move(*flow));
                 env.background.spawn([owned, settings = env.settings] {
                   auth::LoginWaiterOptions options;
                   options.install_mcp = [&settings] { return mcp_setup::install_mcp(settings); };
                   auth::wait_for_sign_in(std::move(*owned), options);
                 });
                 return Answer::success(std::move(address));
               },
           .fallback = {}}};
}

}  // namespace kinlet::app
