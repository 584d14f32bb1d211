#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QToolButton;

// Stands in for a screen that is not built yet: shows the screen's name, the address pattern that led to
// it and the arguments the screen will be constructed with, plus any page it wraps.
class PlaceholderPage : public QWidget {
    Q_OBJECT
public:
    using Arguments = QList<std::pair<QString, QString>>;

    PlaceholderPage(const QString& screenName, const QString& routePattern, Arguments arguments = {},
                    QWidget* content = nullptr, QWidget* parent = nullptr);

    const QString& screenName() const { return m_screenName; }
    const QString& routePattern() const { return m_routePattern; }
    const Arguments& arguments() const { return m_arguments; }
    std::optional<QString> argument(const QString& name) const;
    QWidget* content() const { return m_content; }

    // A back arrow at the top left that runs `onBack`; a page pushed over another needs a way back to it.
    void addBackButton(std::function<void()> onBack);
    // Null until a back arrow was added.
    QToolButton* backButton() const { return m_back; }

private:
    QString m_screenName;
    QString m_routePattern;
    Arguments m_arguments;
    QWidget* m_content;
    QToolButton* m_back = nullptr;
};
