/*
 * Lets a test drive a real chat input bar and read back what it asked for. A test creates
 * ComposerEnvironment first and ComposerHarness second, so the bar is built on the replaced
 * settings, preferences and clock and is gone before they are taken down. Input goes in through
 * the widgets or the shared text controller. Results come back as counters and as the media list.
 * Steps that wait for time need the environment's clock advanced by the test and the event queue
 * drained afterwards.
 */
#pragma once

// The composer as the conversation will build it: a window with a snack-bar host and the bar at its foot,
// with callbacks that record what they were asked, the settings and preferences in memory and a manual
// clock.

#include "platform/preferences.h"
#include "services/recent_emojis.h"
#include "session/storage_provider.h"
#include "settings/settings_service.h"
#include "support/event_pump.h"
#include "support/fake_file_dialogs.h"
#include "support/in_memory_preferences.h"
#include "support/run_task.h"
#include "utils/async/manual_clock.h"
#include "utils/text_editing_controller.h"
#include "widgets/chat_input/chat_input_bar.h"
#include "widgets/chat_input/mention_text_field.h"
#include "widgets/snack_bar_host.h"

#include <QApplication>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>
#include <optional>

struct SentMedia {
    PickedFile file;
    MessageType type;
};

// Settings, preferences, file dialogs and the stored user of one test, restored when it ends.
class ComposerEnvironment {
public:
    // The in-memory preferences are installed before init() runs, so whatever the settings load
    // comes from this test's own store and not from the machine.
    ComposerEnvironment() {
        SettingsService::instance().resetForTests();
        Preferences::setInstance(prefs);
        runTask(SettingsService::instance().init());
        RecentEmojis::resetForTests();
        FileDialogs::setInstance(dialogs);
        StorageProvider::playerInfoNotifier().setValue(std::nullopt);
    }
    // The body runs while the members are still alive, so the global instances are detached before
    // prefs and dialogs lose their owner here.
    ~ComposerEnvironment() {
        StorageProvider::playerInfoNotifier().setValue(std::nullopt);
        FileDialogs::setInstance(nullptr);
        RecentEmojis::resetForTests();
        SettingsService::instance().resetForTests();
        Preferences::setInstance(nullptr);
    }

    void setSendMode(const QString& mode) {
        runTask(SettingsService::instance().setValue(SettingKeys::sendMode.name(), mode));
    }
    // Publishes a user through the notifier alone; no request is sent and the settings stay as
    // they are.
    void signInAs(int vip) {
        PlayerinfoModel user;
        user.id = 7;
        user.account = QStringLiteral("me");
        user.vip = vip;
        StorageProvider::playerInfoNotifier().setValue(user);
    }

    // Declared first, so the manual clock is in place before the other members are built and is
    // destroyed after them.
    ScopedManualClock clock;
    std::shared_ptr<InMemoryPreferences> prefs = std::make_shared<InMemoryPreferences>();
    std::shared_ptr<FakeFileDialogs> dialogs = std::make_shared<FakeFileDialogs>();
};

class ComposerHarness {
public:
    explicit ComposerHarness(bool direct = true, QList<MentionUser> users = {}) {
        window.resize(720, 640);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The stretch takes the spare height, which keeps the bar at the foot and leaves room
        // above it for the mention list.
        layout->addStretch();
        ChatInputBarArgs args;
        args.controller = controller;
        // The callbacks capture this. The QWidget member makes the harness impossible to copy, so
        // the pointer holds for the harness's whole life.
        args.onSend = [this] { ++sends; };
        args.onSendMedia = [this](const PickedFile& file, MessageType type) { media.append({file, type}); };
        args.mentionUsers = std::move(users);
        args.isConnected = true;
        args.onCancelReply = [this] { ++cancelledReplies; };
        args.linkDraftNotifier = ObservableValue<std::optional<LinkCardPayload>>::create();
        // With direct false the video callback stays empty, while the voice callback is set in
        // both cases.
        if (direct) {
            args.onVideoCall = [this] { ++videoCalls; };
        }
        args.onVoiceCall = [this] { ++voiceCalls; };
        args.onRedPacket = [this] { ++redPackets; };
        bar = new ChatInputBar(args, &window);
        layout->addWidget(bar);
        snackBar = new SnackBarHost(&window);
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        bar->field()->setFocus();
        drainEvents();
    }

    ChatInputBarArgs args() const { return bar->args(); }
    // Changes one field in a copy of the bar's current arguments and hands the whole set back, so
    // the callbacks and the controller carry over.
    void setConnected(bool connected) {
        ChatInputBarArgs next = bar->args();
        next.isConnected = connected;
        bar->setArgs(next);
    }
    void setUploading(bool uploading) {
        ChatInputBarArgs next = bar->args();
        next.isUploading = uploading;
        bar->setArgs(next);
    }
    MentionTextField* field() const { return bar->field(); }

    // Owns the bar and the snack-bar host as child widgets, so the raw pointers below are valid
    // for as long as the window is.
    QWidget window;
    std::shared_ptr<TextEditingController> controller = std::make_shared<TextEditingController>();
    ChatInputBar* bar = nullptr;
    SnackBarHost* snackBar = nullptr;
    int sends = 0;
    int cancelledReplies = 0;
    int videoCalls = 0;
    int voiceCalls = 0;
    int redPackets = 0;
    QList<SentMedia> media;
};
