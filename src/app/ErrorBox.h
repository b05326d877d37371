#pragma once

#include "errors/ErrorDetails.h"
#include "errors/ErrorTexts.h"

#include <QPointer>
#include <QString>

#include <exception>
#include <functional>

class QMessageBox;
class QWidget;

// What one error box says: its text, and the details under it (which file,
// the system's reason), empty when there are none.
struct ErrorText
{
    QString text;
    QString details;
};

// The error box's text: the message, with a full stop appended when its last
// character comes after '.' in character code.
QString formatErrorMessage(const QString &message);

// What to show for an exception caught by a guard: the message and details
// of our own Exception; for anything else a message of its own, never an
// empty box.
ErrorText errorTextOf(std::exception_ptr error);

// Where errors are shown. The application shows the real modal box; tests
// install a recorder. The text comes formatted (full-stop rule).
using ErrorSink = std::function<void(const ErrorText &formatted)>;
void setErrorSink(ErrorSink sink);
void reportError(std::exception_ptr error);

// Shows one error box, formatting its text. While the real box is open,
// `opened` (when given) points to it, so its details can still change.
void showError(const ErrorText &error, QPointer<QMessageBox> *opened = nullptr);

// The modal critical box, captioned with the application title.
void showCriticalBox(QWidget *parent, const ErrorText &formatted,
                     QPointer<QMessageBox> *opened = nullptr);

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
