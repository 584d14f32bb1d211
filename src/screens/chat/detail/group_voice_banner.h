#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class ElidedLabel;
struct GroupVoiceSnapshot;

// The band at the top of a group conversation that tells of the group's running voice room and joins it (or
// returns to it) on a tap. Draws only what the app-wide group voice controller holds; it asks the controller
// to refresh the group after its first frame and whenever it is given another group.
class GroupVoiceBanner : public QWidget {
    Q_OBJECT
public:
    // How the banner reaches the controller; the real one unless a test gives its own.
    struct Source {
        std::function<std::optional<GroupVoiceSnapshot>(qint64 groupId)> snapshot;
        // The group of the voice room the user is in, or nothing.
        std::function<std::optional<qint64>()> inRoomGroupId;
        std::function<QCoro::Task<>(int groupId)> refresh;
        std::function<QCoro::Task<>(QString callId, qint64 groupId, QString groupName)> join;
        // Calls `onChange` (until `receiver` goes) whenever what the banner draws may have changed.
        std::function<void(QObject* receiver, std::function<void()> onChange)> listen;

        static Source controller();
    };

    GroupVoiceBanner(qint64 groupId, const QString& groupName, QWidget* parent = nullptr);
    GroupVoiceBanner(qint64 groupId, const QString& groupName, Source source, QWidget* parent = nullptr);
    ~GroupVoiceBanner() override;

    // Another group (a rebuild): a positive id is refreshed at once.
    void setGroup(qint64 groupId, const QString& groupName);
    qint64 groupId() const { return m_groupId; }
    // The band's text; empty while it shows nothing.
    QString text() const;
    // The tap: joins, or returns to, the room.
    QCoro::Task<> activate();

    // What the band says for a snapshot, or nothing when it shows nothing.
    static std::optional<QString> textFor(const std::optional<GroupVoiceSnapshot>& snapshot, qint64 groupId,
                                          std::optional<qint64> inRoomGroupId);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void redraw();
    void refresh();

    Source m_source;
    qint64 m_groupId;
    QString m_groupName;
    ElidedLabel* m_text;
};
