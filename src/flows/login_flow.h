#pragma once

#include "services/media_cache_service.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

class ClockTimer;

// The sign-in sequence behind the sign-in page: one sign-in at a time with a 3 s cooldown from each
// submission, the request with its limits, the tokens and the user stored (or nothing half-made left
// behind), the user's local data opened, the stored draft decided by the remember rule, the hub started and
// the trip to "/chat". It also keeps the stored draft: a password reaches it only while "remember" is on.
// The page owns the flow; a running sign-in goes on when the page is gone but no longer navigates.
class LoginFlow : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // Bound to the signed-in user when the local data opens, while the page still exists.
        QPointer<MediaCacheService> mediaCache;
        // Opens the signed-in user's local data in place of the real opening (started, never awaited).
        std::function<void(qint64 userId)> onUserLogin;
        // Starts the real-time hub; the process-wide hub provider's bootstrap when empty.
        std::function<QCoro::Task<>()> bootstrapHub;
        // Replaces the current location ("/chat").
        std::function<void(const QString& location, const QVariantMap& extra)> go;
    };

    // The draft the page starts from.
    struct Draft {
        QString account;
        QString password;
        bool remember = false;
    };

    static constexpr qint64 cooldownMs = 3000;
    static constexpr qint64 authLimitMs = 10000;
    static constexpr qint64 userLimitMs = 10000;

    explicit LoginFlow(Hooks hooks, QObject* parent = nullptr);
    ~LoginFlow() override;

    bool isLoading() const { return m_loading; }
    bool isCoolingDown() const { return m_coolingDown; }
    bool rememberPassword() const { return m_rememberPassword; }
    // Changes the remember rule and, while the page follows edits, stores the draft again.
    void setRememberPassword(bool remember);

    // True when a submission may start now (no sign-in running, no cooldown).
    bool canSubmit() const { return !m_loading && !m_coolingDown; }
    // Unless a sign-in runs or the cooldown lasts, starts the cooldown and runs the sign-in with the typed
    // name (trimmed for the service) and the password as typed. Failures end as `failed` with the text.
    QCoro::Task<> submit(QString typedName, QString password);

    // The stored draft, the remember flag resolved: a draft without the flag counts as remembered exactly
    // when it holds a password.
    QCoro::Task<std::optional<Draft>> readDraft() const;
    // From now on every saveDraft() stores; before, only explicit hand-overs do.
    void followEdits() { m_following = true; }
    bool isFollowingEdits() const { return m_following; }
    // Stores the draft under the remember rule (started, not awaited).
    void saveDraft(const QString& account, const QString& password);

Q_SIGNALS:
    void loadingChanged(bool loading);
    void coolingDownChanged(bool coolingDown);
    // A sign-in failed; `text` is what the page shows.
    void failed(const QString& text);
    // A sign-in sequence ended, whatever its outcome.
    void finished();

private:
    QCoro::Task<> run(QString typedName, QString password);
    QCoro::Task<> steps(QString typedName, QString password, bool* timedOut);
    void setLoading(bool loading);
    void openUserData(qint64 userId);

    Hooks m_hooks;
    ClockTimer* m_cooldownTimer = nullptr;
    bool m_loading = false;
    bool m_coolingDown = false;
    bool m_rememberPassword = false;
    bool m_following = false;
};
