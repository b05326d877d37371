#pragma once

#include <QString>

// Base of every error the program raises on purpose. Handlers let it escape;
// the guard around event dispatch shows its message in the error box.
class Exception
{
public:
    explicit Exception(QString message) : m_message(std::move(message)) {}
    virtual ~Exception() = default;

    const QString &message() const { return m_message; }

private:
    QString m_message;
};
