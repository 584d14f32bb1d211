#pragma once

#include "utils/async/completer.h"
#include "utils/net/http_access.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>

#include <list>
#include <memory>

class QUrl;
struct SvgaMovie;

// Decoded SVGA movies by address, kept while they fit the budget (least recently used out). A movie is
// fetched only from a configured provider's address, every redirect checked by the same rule, and decoded
// on a worker; a later asker of a running address joins it. Failures are not kept: the next ask tries again.
class SvgaMovieStore : public QObject {
    Q_OBJECT
public:
    struct Result {
        std::shared_ptr<const SvgaMovie> movie;
        QString error;
    };

    static constexpr qint64 maxFileBytes = 8 * 1024 * 1024;
    static constexpr qint64 budgetBytes = 128 * 1024 * 1024;
    static constexpr int maxRedirects = 5;

    explicit SvgaMovieStore(QObject* parent = nullptr);
    // Loads still running end with "download stopped" and touch nothing of the store.
    ~SvgaMovieStore() override;

    // The kept movie of `address`, now the most recently used; null when none is kept.
    std::shared_ptr<const SvgaMovie> cached(const QString& address);
    // The kept movie, else a fetch and decode (or the running one of that address).
    QCoro::Task<Result> load(QString address);
    // Keeps `movie` under `address`, dropping the least recently used ones past the budget; a movie larger
    // than the whole budget is not kept.
    void insert(const QString& address, std::shared_ptr<const SvgaMovie> movie);
    qint64 keptBytes() const { return m_keptBytes; }
    void clear();

private:
    struct Fetched {
        QByteArray bytes;
        QString error;
    };

    struct Kept {
        QString address;
        std::shared_ptr<const SvgaMovie> movie;
    };

    void forget(const QString& address);
    QCoro::Task<Fetched> fetch(QUrl url);

    HttpAccess m_network;
    // Most recently used first.
    std::list<Kept> m_order;
    QHash<QString, std::list<Kept>::iterator> m_index;
    qint64 m_keptBytes = 0;
    QHash<QString, Completer<Result>> m_running;
    // Expires in the destructor's body, before the members go: destroying the network member finishes its
    // replies, which resumes the loads while a QPointer to the store would still be set.
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
};
