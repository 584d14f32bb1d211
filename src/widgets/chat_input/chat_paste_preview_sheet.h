#pragma once

#include "widgets/window_overlay.h"

#include "models/message_model.h"
#include "platform/picked_file.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

// What the paste sheet shows of the pasted media: the picture itself when its bytes decode, else a box
// with the type's icon and the file's name.
class PastePreviewBody : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxPictureHeight = 220;

    PastePreviewBody(const PickedFile& file, MessageType type, const std::optional<QByteArray>& bytes,
                     QWidget* parent = nullptr);

    // The trimmed name, or the localised "Untitled file".
    static QString displayName(const PickedFile& file);
    // The icon of a type: video camera, audio note, picture, or a document for anything else.
    static QString iconPath(MessageType type);

    // The decoded picture shown instead of the name box; null while decoding or when there is none.
    const QImage& picture() const { return m_picture; }
    bool isDecoding() const { return m_decoding; }
    // The name box (icon and name); hidden while a picture is shown.
    QWidget* fileBox() const { return m_fileBox; }
    QLabel* nameLabel() const { return m_name; }
    QString shownIconPath() const { return m_iconPath; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

Q_SIGNALS:
    // Decoding finished: the picture or, when the bytes were no picture, the name box shows.
    void settled();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect pictureRect() const;
    void showFileBox();

    MessageType m_type;
    QImage m_picture;
    bool m_decoding = false;
    QString m_iconPath;
    QWidget* m_fileBox;
    QLabel* m_icon;
    QLabel* m_name;
};

// The modal sheet over the window that asks whether to send pasted media: a scrim and a sheet along the
// bottom edge with a drag handle, the title, the preview and "Cancel" / "Send".
class ChatPastePreviewSheet : public WindowOverlay {
    Q_OBJECT
public:
    ChatPastePreviewSheet(QWidget* window, const PickedFile& file, MessageType type,
                          const std::optional<QByteArray>& bytes);

    // The sheet showing over `window`, if any.
    static ChatPastePreviewSheet* showingOver(const QWidget* window) {
        return WindowOverlay::showingOver<ChatPastePreviewSheet>(window);
    }

    QWidget* sheet() const { return m_sheet; }
    PastePreviewBody* body() const { return m_body; }
    QLabel* titleLabel() const { return m_title; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* sendButton() const { return m_send; }

protected:
    QRect cardGeometry() const override;
    void placeCard() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QWidget* m_sheet;
    QLabel* m_title;
    PastePreviewBody* m_body;
    QPushButton* m_cancel;
    QPushButton* m_send;
    int m_dragOffset = 0;
    std::optional<int> m_dragStartY;
};

// Shows the sheet over the window of `context` and waits: true to send, false for "Cancel", nothing when it
// was dismissed (a click on the scrim, Escape, a drag down, or the window going away).
QCoro::Task<std::optional<bool>> showChatPastePreviewSheet(QWidget* context, PickedFile file,
                                                           MessageType type, std::optional<QByteArray> bytes);
