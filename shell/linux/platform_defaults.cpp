// What the Linux shell gives a program by default: the page's facilities and the content policy
// of the embedded interface.
#include "shell/content_policy.h"
#include "shell/embedded_bundle.h"
#include "shell/facilities/http_facility.h"
#include "shell/facilities/process_facility.h"
#include "shell/facilities/updater_facility.h"
#include "shell/linux/downloads_facility.h"
#include "shell/linux/notifications_facility.h"
#include "shell/linux/opener_facility.h"
#include "shell/linux/rtc/rtc_facility.h"
#include "shell/shell.h"

namespace kinlet::shell {

// Builds a fresh set of facilities on each call, in a fixed order, all owned by the returned
// vector. The notifications facility gets the product name for the notification server and the
// main window label for clicks. The updater is configured from the settings and the running
// executable, and the process facility gets the executable path and arguments.
std::vector<std::unique_ptr<Facility>> default_facilities(const FacilityOptions& options) {
  const config::Identity& identity = config::identity();
  std::vector<std::unique_ptr<Facility>> facilities;
  facilities.push_back(make_opener_facility());
  facilities.push_back(make_downloads_facility(default_downloads_folder));
  facilities.push_back(make_notifications_facility(identity.product_name, config::kMainWindowLabel));
  facilities.push_back(make_http_facility(options.settings));
  facilities.push_back(make_updater_facility({.product = identity.package_name,
                                              .endpoint = options.settings.update_endpoint(),
                                              .current_version = config::kVersion,
                                              .target = update_target(),
                                              .public_key = options.settings.update_pubkey,
                                              .install_path = options.executable}));
  facilities.push_back(make_process_facility(options.executable, options.argv));
  facilities.push_back(make_rtc_facility());
  return facilities;
}

// Looks up the embedded file named by the window's content. When none is found, an empty entry
// page goes to bundle_content_policy instead of failing.
std::string embedded_content_policy(std::string_view service_origin, const config::WindowConfig& window) {
  const auto entry_page = find_embedded(window.content);
  return bundle_content_policy(service_origin, entry_page ? entry_page->bytes : std::string_view());
}

}  // namespace kinlet::shell
