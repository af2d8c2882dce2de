#include "shell/linux/rtc/media_devices.h"

#include <string>

namespace kinlet::shell::rtc {
namespace {

struct DeviceList {
  GList* devices = nullptr;
  ~DeviceList() { g_list_free_full(devices, gst_object_unref); }
};

std::string property_of(GstDevice* device, const char* key) {
  GstStructure* properties = gst_device_get_properties(device);
  if (properties == nullptr) return {};
  const gchar* value = gst_structure_get_string(properties, key);
  std::string text = value != nullptr ? value : "";
  gst_structure_free(properties);
  return text;
}

bool is_default(GstDevice* device) {
  GstStructure* properties = gst_device_get_properties(device);
  if (properties == nullptr) return false;
  gboolean value = FALSE;
  const bool found = gst_structure_get_boolean(properties, "is-default", &value);
  gst_structure_free(properties);
  return found && value;
}

DeviceList list_devices(const char* device_class) {
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, device_class, nullptr);
  DeviceList list;
  // Starting the monitor makes every provider probe once; the list is read at once and it stops.
  if (gst_device_monitor_start(monitor)) {
    list.devices = gst_device_monitor_get_devices(monitor);
    gst_device_monitor_stop(monitor);
  }
  gst_object_unref(monitor);
  return list;
}

}  // namespace

Result<GstElement*> find_microphone() {
  DeviceList inputs = list_devices("Audio/Source");
  GstDevice* chosen = nullptr;
  for (GList* item = inputs.devices; item != nullptr; item = item->next) {
    auto* device = GST_DEVICE(item->data);
    if (property_of(device, "device.class") == "monitor") continue;
    if (chosen == nullptr || is_default(device)) chosen = device;
  }
  if (chosen == nullptr) return error("no microphone");
  GstElement* source = gst_device_create_element(chosen, nullptr);
  if (source == nullptr) return error("the microphone could not be opened");
  return source;
}

GstElement* find_camera() {
  DeviceList cameras = list_devices("Video/Source");
  for (GList* item = cameras.devices; item != nullptr; item = item->next) {
    auto* device = GST_DEVICE(item->data);
    if (GstElement* source = gst_device_create_element(device, nullptr)) return source;
  }
  return nullptr;
}

}  // namespace kinlet::shell::rtc
