#pragma once

#include "models/message_model.h"

#include <QWidget>

#include <functional>

class QToolButton;

// The draft link card above the composer's input row: a pending line, the preview, or a failed card that a
// click asks again for. The close button dismisses the draft.
class LinkCardDraftPreview : public QWidget {
    Q_OBJECT
public:
    LinkCardDraftPreview(LinkCardPayload draft, std::function<void()> onDismiss, std::function<void()> onRetry,
                         QWidget* parent = nullptr);

    void setDraft(const LinkCardPayload& draft);
    const LinkCardPayload& draft() const { return m_draft; }
    QToolButton* closeButton() const { return m_close; }
    // The host label, and the texts shown top to bottom.
    QString hostLabel() const;
    QStringList shownTexts() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void rebuild();

    LinkCardPayload m_draft;
    std::function<void()> m_onDismiss;
    std::function<void()> m_onRetry;
    QWidget* m_content;
    QToolButton* m_close;
    QStringList m_shown;
};
