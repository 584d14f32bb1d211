#pragma once

#include <QDateTime>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

// Time, distance, likes and comments of a post or comment, in one muted line.
class SquareContentMetaRow : public QWidget {
    Q_OBJECT
public:
    struct Params {
        QDateTime time;
        bool isZh = false;
        std::optional<QString> distanceLabel;
        qint64 likeCount = 0;
        std::optional<qint64> commentCount;
        bool likedByMe = false;
        std::function<void()> onLike; // may be empty
        bool likeEnabled = true;
    };

    explicit SquareContentMetaRow(Params params, QWidget* parent = nullptr);

    // The like stat, which takes taps only when enabled and given a callback.
    QWidget* likeStat() const { return m_like; }
    bool likeReacts() const;
    QString text() const; // the texts shown, separated by blanks (tests)

private:
    Params m_params;
    QWidget* m_like = nullptr;
};
