#pragma once

#include "utils/media_cache_scope.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

class MediaCacheService;
class QComboBox;
class QLabel;
class QVBoxLayout;
class AccountListRow;
class ProgressRing;
class QPushButton;

// What the machine keeps: local chat history (its retention, and wiping it) and the media cache (its
// capacity, the space it uses per scope, and emptying a scope). Every effect goes through the media cache
// and the local retention.
class CacheManagementScreen : public QWidget {
    Q_OBJECT
public:
    explicit CacheManagementScreen(MediaCacheService* mediaCache, QWidget* parent = nullptr);
    ~CacheManagementScreen() override;

    // 1023 B, 1.0 KB, 1.5 MB, 1.00 GB.
    static QString formatBytes(qint64 bytes);
    static QString retentionLabel(int days);

    // A reload asked for while one runs makes the running one read the figures once more.
    QCoro::Task<> reloadCacheInfo();
    QCoro::Task<> confirmAndClear(MediaCacheScope scope);
    QCoro::Task<> confirmAndClearAllLocalMessages();

    bool isLoading() const { return m_loading; }
    bool isClearing() const { return m_clearing; }
    QComboBox* retentionSelector() const { return m_retention; }
    QComboBox* capacitySelector() const { return m_capacity; }
    QLabel* usedSpaceLabel() const { return m_used; }

Q_SIGNALS:
    // A reload, a clearing or a wipe has finished (or was dropped).
    void settled();

private:
    void updateView();
    QCoro::Task<> readCacheFigures();
    QCoro::Task<> chooseRetention(int days);
    QCoro::Task<> chooseCapacity(int gb);

    QPointer<MediaCacheService> m_mediaCache;
    std::optional<int> m_chosenCapacity;
    qint64 m_totalBytes = 0;
    qint64 m_groupBytes = 0;
    qint64 m_directBytes = 0;
    bool m_loading = false;
    bool m_reloadAgain = false;
    int m_retentionDays = 90;
    bool m_clearing = false;

    QComboBox* m_retention = nullptr;
    QComboBox* m_capacity = nullptr;
    QLabel* m_used = nullptr;
    QPushButton* m_refresh = nullptr;
    ProgressRing* m_refreshSpinner = nullptr;
    AccountListRow* m_clearAll = nullptr;
    ProgressRing* m_clearAllSpinner = nullptr;
};
