#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>

// A round avatar on a dark disc, with an optional thin border; the picture through liveMediaUrl, a person
// icon without one or when loading fails.
class LiveAvatar : public QWidget {
    Q_OBJECT
public:
    LiveAvatar(std::optional<QString> avatar, int size, std::optional<QColor> border = std::nullopt,
               QWidget* parent = nullptr);

    void setAvatar(std::optional<QString> avatar);
    // True once the picture is loaded and drawn.
    bool showsPicture() const { return !m_picture.isNull(); }
    // The address being shown or loaded, or none (the person icon).
    std::optional<QString> address() const { return m_address; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void load(const QString& address);

    int m_size;
    std::optional<QColor> m_border;
    std::optional<QString> m_avatar;
    std::optional<QString> m_address;
    QImage m_picture;
};
