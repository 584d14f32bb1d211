#pragma once

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QImage>
#include <QString>

class QPushButton;

// Shows the centred square an avatar was cut to and asks whether to use it. Modal; only its two buttons
// answer. Texts but the title exist in Chinese only.
class AvatarCropConfirmDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int maxPreviewSide = 360;
    static constexpr int cornerRadius = 12;

    AvatarCropConfirmDialog(const QString& title, const QImage& preview, QWidget* parent = nullptr);

    // The side of the preview square: 0.7 of the screen's shorter side, at most 360 px.
    static int previewSide(const QSize& screenSize);

    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* useButton() const { return m_use; }

private:
    QPushButton* m_cancel;
    QPushButton* m_use;
};

// True only when the user chose "使用"; false for "取消", for closing the window and when `parent` went
// away while the dialog was open.
QCoro::Task<bool> showAvatarCropConfirmDialog(QWidget* parent, QString title, QImage preview);
