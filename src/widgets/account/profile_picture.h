#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>

class QPainter;

// The round avatar of a person, group or community: the picture at `url`, or a disc in the theme's
// primary-container colour with the first character of `fallbackText` (or `icon` when there is no text)
// when there is no address or the picture does not load. While it loads, the circle stays empty.
class ProfilePictureWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr QStringView personIcon = u":/icons/person.svg";
    static constexpr QStringView groupIcon = u":/icons/group.svg";

    enum class Shown { fallback, loading, picture };

    ProfilePictureWidget(const std::optional<QString>& url, double radius,
                         const std::optional<QString>& fallbackText = std::nullopt,
                         const QString& icon = personIcon.toString(), QWidget* parent = nullptr);

    double radius() const { return m_radius; }
    Shown shown() const { return m_shown; }

    // The first character (a whole grapheme, so an emoji stays whole) of the trimmed text, upper-cased;
    // empty when the text is absent or blank.
    static QString initialOf(const std::optional<QString>& text);
    // Paints an avatar into `box` as the widget shows it: `picture` covering the circle, or, when it is
    // null, the fallback disc. For lists that paint their rows.
    static void paintAvatar(QPainter& painter, const QRectF& box, const QImage& picture,
                            const std::optional<QString>& fallbackText, const QString& icon, const QFont& font,
                            qreal dpr);

    QSize sizeHint() const override;

Q_SIGNALS:
    // The picture arrived or failed; the view shows its final state.
    void settled();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void startLoading();

    QString m_url;
    double m_radius;
    std::optional<QString> m_fallbackText;
    QString m_icon;
    Shown m_shown = Shown::fallback;
    QImage m_picture;
};
