/*
 * Keeps the bookkeeping shared by loads: beginLoad hands out a generation number, and endLoad
 * clears the flags for the load that is still current.
 */
#include "utils/paged_controller.h"

#include "utils/error_text.h"
#include "utils/log.h"

PagedControllerBase::PagedControllerBase(int pageSize, PagedControllerOptions options, QObject* parent)
    : QObject(parent)
    , m_pageSize(pageSize)
    , m_options(options) {}

quint64 PagedControllerBase::beginLoad() {
    if (m_inFlight) {
        // The flags of the superseded load are no longer anyone's to clear.
        m_isLoading = false;
        m_isLoadingMore = false;
    }
    m_inFlight = true;
    m_lastFailure = nullptr;
    // If load 4 is running, this returns 5 and isCurrent(4) turns false.
    return ++m_generation;
}

void PagedControllerBase::endLoad() {
    m_inFlight = false;
    m_isLoading = false;
    m_isLoadingMore = false;
    // Needs `m_page` final: a failed load of page 3 has already set it back to 2.
    m_settledPage = m_page;
}

void PagedControllerBase::logLoadFailure(const char* prefix, std::exception_ptr error) {
    logLine(QString::fromUtf8(prefix) + errorText(error));
}
