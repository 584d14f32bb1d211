/*
 * Finds the machine's capture and playback devices through a GStreamer device monitor and turns a
 * chosen one back into an element. Both public functions walk the devices with forEachDevice() and
 * name them with idOf(): listDevices() hands out the ids, and makeDeviceElement() looks for the
 * device whose id is equal. The monitor runs only during a walk.
 */
#include "platform/rtc/gst_module/gst_devices.h"

#include <gst/gst.h>

#include <functional>

namespace gstrtc {

namespace {

// The element made here is only asked for its factory and its "device" property, then released.
// The id reads like "v4l2src:/dev/video0"; without such a string the display name follows the
// colon.
QString idOf(GstDevice* device) {
    GstElement* element = gst_device_create_element(device, nullptr);
    if (!element) {
        return {};
    }
    GstElementFactory* factory = gst_element_get_factory(element);
    QString id = QString::fromUtf8(factory ? GST_OBJECT_NAME(factory) : "element") + u':';
    // Sources and sinks of sound and cameras take the device they open as "device".
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "device");
    gchar* opened = nullptr;
    if (spec && spec->value_type == G_TYPE_STRING) {
        g_object_get(element, "device", &opened, nullptr);
    }
    if (opened && *opened) {
        id += QString::fromUtf8(opened);
    } else {
        gchar* name = gst_device_get_display_name(device);
        id += QString::fromUtf8(name ? name : "");
        g_free(name);
    }
    g_free(opened);
    gst_object_unref(element);
    return id;
}

// Calls `visit` with each device of the class until it returns true.
void forEachDevice(const char* deviceClass, const std::function<bool(GstDevice*)>& visit) {
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, deviceClass, nullptr);
    if (gst_device_monitor_start(monitor)) {
        GList* list = gst_device_monitor_get_devices(monitor);
        for (GList* item = list; item; item = item->next) {
            if (visit(GST_DEVICE(item->data))) {
                break;
            }
        }
        // Also after an early break: frees the list and the reference it holds on each device.
        g_list_free_full(list, gst_object_unref);
        gst_device_monitor_stop(monitor);
    }
    gst_object_unref(monitor);
}

} // namespace

std::vector<RtcDeviceInfo> listDevices(const char* deviceClass) {
    std::vector<RtcDeviceInfo> devices;
    forEachDevice(deviceClass, [&](GstDevice* device) {
        const QString id = idOf(device);
        if (!id.isEmpty()) {
            gchar* name = gst_device_get_display_name(device);
            devices.push_back({id, QString::fromUtf8(name ? name : "")});
            g_free(name);
        }
        return false;
    });
    return devices;
}

GstElement* makeDeviceElement(const char* deviceClass, const QString& id) {
    GstElement* element = nullptr;
    forEachDevice(deviceClass, [&](GstDevice* device) {
        if (idOf(device) != id) {
            return false;
        }
        // A fresh element, since idOf() released its own. Returning true ends the walk at the
        // first match.
        element = gst_device_create_element(device, nullptr);
        return true;
    });
    return element;
}

} // namespace gstrtc
