#include "ErrorBox.h"

#include "Exception.h"

#include <QApplication>
#include <QMessageBox>

namespace {

ErrorSink &currentSink()
{
    static ErrorSink sink;
    return sink;
}

} // namespace

QString formatErrorMessage(const QString &message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

QString messageOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Exception &e) {
        return e.message();
    } catch (...) {
        return {};
    }
}

void setErrorSink(ErrorSink sink)
{
    currentSink() = std::move(sink);
}

void reportError(std::exception_ptr error)
{
    // Showing the box must never throw back into the caller's guard.
    try {
        const QString text = formatErrorMessage(messageOf(error));
        if (currentSink())
            currentSink()(text);
        else
            showCriticalBox(QApplication::activeWindow(), text);
    } catch (...) {
    }
}

void showCriticalBox(QWidget *parent, const QString &formattedText)
{
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kApplicationTitle), formattedText,
                    QMessageBox::Ok, parent);
    box.exec();
}
