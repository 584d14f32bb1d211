/*
 * Grants each microphone or camera request without asking anyone, through one process-wide object
 * that stands in until another is installed.
 */
#include "platform/media_permissions.h"

namespace {

MediaPermissions* g_installed = nullptr;

} // namespace

QCoro::Task<MediaPermissions::Status> GrantedMediaPermissions::request(Device) {
    co_return Status::granted;
}

MediaPermissions& MediaPermissions::instance() {
    static GrantedMediaPermissions system;
    return g_installed ? *g_installed : system;
}

void MediaPermissions::setInstance(MediaPermissions* permissions) {
    g_installed = permissions;
}
