#pragma once

#include "platform/qr_codes.h"
#include "utils/api_response.h"

#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ChatStore;
class QLabel;
class QStackedWidget;
class QToolButton;
class ScanQrVeil;
class SignalRProvider;

// "Scan to Join Group": the camera looks for a group's join code, or a picked picture is searched for one;
// the token in it joins the group, the hub hears of the new member, the chat list is refreshed and the
// group's chat opens. Without a camera the page says so and the picture picker stays usable.
class ScanQrPage : public QWidget {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;

    // The same text is not handled again for this long after its handling ended, another text for the
    // shorter time.
    static constexpr qint64 sameTextPauseMs = 15'000;
    static constexpr qint64 otherTextPauseMs = 3'000;
    static constexpr qint64 snackMs = 2'000;
    static constexpr qint64 joinedSnackMs = 4'000;

    // What the page asks of the user, the service and the router; the real ones unless a test says otherwise.
    struct Hooks {
        // The permission explanation before the camera and the picture picker: whether to go on.
        std::function<QCoro::Task<bool>(QWidget* context, bool camera)> permit;
        // The picked picture's path; none when the user picked nothing.
        std::function<QCoro::Task<std::optional<QString>>(QWidget* context)> pickPicture;
        std::function<QCoro::Task<ApiResponse<Json>>(QString token)> join;
        std::function<void(QWidget* context, const QString& text, qint64 forMs)> snack;
        // Replaces the location (the joined group's chat).
        std::function<void(const QString& location)> go;
        std::function<void()> pop;
    };
    static Hooks defaultHooks();

    ScanQrPage(ChatStore* store, SignalRProvider* hub, Hooks hooks = defaultHooks(),
               QWidget* parent = nullptr);
    ~ScanQrPage() override;

    // The join token in a scanned text: the "token" of a join address, else the whole trimmed text when it is
    // longer than 20 characters and holds no space.
    static std::optional<QString> extractJoinGroupToken(const QString& text);

    // A code the camera saw (the first non-empty text is taken).
    void onDetected(const QStringList& texts);
    QCoro::Task<> pickFromGallery();
    QCoro::Task<> handleQrCodeData(QString text);

    // What the page shows, for tests.
    bool isBusy() const { return m_busy; }
    bool cameraReady() const { return m_cameraReady; }
    bool cameraUnavailable() const { return m_cameraUnavailable; }
    QToolButton* torchButton() const { return m_torch; }
    QToolButton* switchButton() const { return m_switch; }
    QToolButton* galleryButton() const { return m_gallery; }
    QLabel* noCameraLabel() const { return m_noCamera; }
    // The scanning frame's opening, in the page's coordinates.
    QRect scanFrame() const;
    QrCameraScanner* scanner() const { return m_scanner.get(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<> prepareCamera();
    QCoro::Task<> processJoinGroup(QString token);
    QCoro::Task<> tellHubJoined(qint64 groupId, qint64 communityId, bool subGroup);
    void showSnack(const QString& text);
    void setBusy(bool busy);
    void rebuild();

    QPointer<ChatStore> m_store;
    QPointer<SignalRProvider> m_hub;
    Hooks m_hooks;
    std::unique_ptr<QrCameraScanner> m_scanner;
    bool m_cameraReady = false;
    bool m_cameraUnavailable = false;
    bool m_busy = false;
    std::optional<QString> m_lastText;
    std::optional<qint64> m_lastHandledAtMs;

    QToolButton* m_torch;
    QToolButton* m_switch;
    QToolButton* m_gallery;
    QWidget* m_area;
    QStackedWidget* m_stack;
    QLabel* m_noCamera;
    QWidget* m_preparing;
    QWidget* m_liveHolder;
    ScanQrVeil* m_frame;
    QWidget* m_busyVeil;
};
