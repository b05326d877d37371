#pragma once

#include <QString>

#include <exception>
#include <functional>

class QWidget;

// Caption of every message box the program shows.
inline constexpr char kApplicationTitle[] = "Lumivane";

// The error box's text: the message, with a full stop appended when its last
// character comes after '.' in character code.
QString formatErrorMessage(const QString &message);

// The text to show for an exception caught by a guard: the message of our own
// Exception, empty for anything else.
QString messageOf(std::exception_ptr error);

// Where guarded code reports what escaped it. The application installs the
// real modal box; tests install a recorder.
using ErrorSink = std::function<void(const QString &formattedText)>;
void setErrorSink(ErrorSink sink);
void reportError(std::exception_ptr error);

// The modal critical box, captioned with the application title.
void showCriticalBox(QWidget *parent, const QString &formattedText);

// Runs an event handler so that nothing it throws unwinds into Qt: what
// escapes is shown in the error box and the event loop goes on.
template<typename Handler>
void guarded(Handler &&handler) noexcept
{
    try {
        handler();
    } catch (...) {
        reportError(std::current_exception());
    }
}
