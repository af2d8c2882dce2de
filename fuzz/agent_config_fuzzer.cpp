// libFuzzer target for the agent configuration editor: the bytes of a ~/.claude.json that the user,
// a dotfile manager or the agent itself wrote. Besides memory errors it checks, against nlohmann's
// parser as a second opinion, what the installer promises, and traps when that breaks:
//   - a document nlohmann reads is refused only for a duplicate key or for depth;
//   - an edited document is JSON again, holds exactly the standard entry, and every member it had
//     before (other than the entry's place) is unchanged;
//   - editing the result again gives the same text.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "mcp_setup/agent_config.h"
#include "mcp_setup/json_spans.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

constexpr const char* kOrigin = "https://quarn.test";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kinlet::mcp_setup;
  using Json = nlohmann::json;
  const std::string text(reinterpret_cast<const char*>(data), size);

  // nlohmann stops reading at a NUL byte and accepts what came before; such a file is no JSON
  // document, so no second opinion is asked for it.
  const Json reference = text.find('\0') == std::string::npos
                             ? Json::parse(text, nullptr, /*allow_exceptions=*/false)
                             : Json(Json::value_t::discarded);
  auto scanned = scan_json(text, 2);
  if (!reference.is_discarded() && !scanned) {
    check(scanned.error().find("appears twice") != std::string::npos ||
          scanned.error().find("nested more than") != std::string::npos);
  }

  auto edited = with_server_entry(text, kOrigin);
  if (!edited) return 0;
  check(scanned && scanned->kind == JsonKind::Object);

  auto again = with_server_entry(*edited, kOrigin);
  check(again && *again == *edited);

  if (reference.is_discarded()) return 0;  // e.g. a number no double holds: nothing to compare with
  const Json after = Json::parse(*edited, nullptr, false);
  check(after.is_object());
  check(after["mcpServers"]["quarn"] == server_entry(kOrigin));
  for (const auto& [key, value] : reference.items()) {
    if (key == "mcpServers") {
      if (!value.is_object()) continue;
      for (const auto& [name, server] : value.items()) {
        if (name != "quarn") check(after["mcpServers"][name] == server);
      }
      continue;
    }
    check(after[key] == value);
  }
  check(after.size() == reference.size() + (reference.contains("mcpServers") ? 0 : 1));
  return 0;
}
