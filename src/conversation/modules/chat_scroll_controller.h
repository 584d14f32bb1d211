#pragma once

#include <QObject>
#include <QPointer>

class QVariantAnimation;

// The scroll position of a conversation's message list, shared by the list view and the rules that move
// it. Offsets count from the newest end (0 shows the newest message), so older pages appended at the top
// change nothing here. The view attaches once it is laid out, reports the user's scrolling and follows
// `offsetChanged`; the rules only read the offset and ask for jumps and animations.
class ChatScrollController : public QObject {
    Q_OBJECT
public:
    explicit ChatScrollController(QObject* parent = nullptr);
    ~ChatScrollController() override;

    // Whether a laid-out list is attached; before that the offset means nothing.
    bool hasPosition() const { return m_hasPosition; }
    double offset() const { return m_offset; }
    double maxExtent() const { return m_maxExtent; }

    // Called by the view.
    void attach(double maxExtent);
    void detach();
    void setMaxExtent(double maxExtent);
    // The user scrolled; stops a running animation.
    void setOffsetFromView(double offset);

    // Called by the rules.
    virtual void jumpTo(double offset);
    virtual void animateTo(double offset, int durationMs);

Q_SIGNALS:
    // Every change of the offset, whoever made it.
    void offsetChanged(double offset);
    // Only the user's scrolling, as the view reports it.
    void scrolled(double offset);

private:
    void applyOffset(double offset);
    double clamp(double offset) const;

    bool m_hasPosition = false;
    double m_offset = 0;
    double m_maxExtent = 0;
    QPointer<QVariantAnimation> m_animation;
};
