/*
 * Answers each request with true at once, using neither argument.
 */
#include "widgets/permission_rationale.h"

QCoro::Task<bool> PermissionRationale::request(QWidget*, PermissionRationaleType) {
    co_return true;
}
