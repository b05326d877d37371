#pragma once

#include <QString>

// Base of every error the program raises on purpose. Handlers let it escape;
// the guard around event dispatch shows its message in the error box, and
// its details, when it has some, under the message.
class Exception
{
public:
    explicit Exception(QString message, QString details = {}, QString cause = {})
        : m_message(std::move(message))
        , m_details(std::move(details))
        , m_cause(std::move(cause))
    {
    }
    virtual ~Exception() = default;

    const QString &message() const { return m_message; }
    // What the message leaves out: which file, and the system's reason.
    const QString &details() const { return m_details; }
    // The system's reason alone, when it gave one.
    const QString &cause() const { return m_cause; }

private:
    QString m_message;
    QString m_details;
    QString m_cause;
};
