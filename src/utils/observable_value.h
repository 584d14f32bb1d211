#pragma once

#include <QObject>

#include <memory>
#include <utility>

// A value that tells its listeners when it changes. Views hold one through a shared pointer while they show
// it; the owner may `dispose` it, after which it keeps its last value, takes no new value and notifies no
// one, so a late write from a closed screen cannot reach a view.
class ObservableValueBase : public QObject {
    Q_OBJECT
public:
    bool isDisposed() const { return m_disposed; }

    // Drops every listener; later writes are ignored.
    void dispose();

Q_SIGNALS:
    void changed();

protected:
    ObservableValueBase() = default;
    bool m_disposed = false;
};

template <typename T> class ObservableValue final : public ObservableValueBase {
public:
    explicit ObservableValue(T value = T())
        : m_value(std::move(value)) {}

    static std::shared_ptr<ObservableValue> create(T value = T()) {
        return std::make_shared<ObservableValue>(std::move(value));
    }

    const T& value() const { return m_value; }

    // Notifies only when the value differs from the one held.
    void setValue(T value) {
        if (m_disposed || m_value == value)
            return;
        m_value = std::move(value);
        Q_EMIT changed();
    }

    // Calls `onChange` with the new value on every change while `context` lives.
    template <typename F> QMetaObject::Connection listen(const QObject* context, F onChange) {
        return connect(this, &ObservableValueBase::changed, context,
                       [this, onChange = std::move(onChange)] { onChange(m_value); });
    }

private:
    T m_value;
};

template <typename T> using ObservableValuePtr = std::shared_ptr<ObservableValue<T>>;
