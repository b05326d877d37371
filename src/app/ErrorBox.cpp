#include "ErrorBox.h"

#include "errors/ErrorTexts.h"
#include "errors/Exception.h"

#include <QApplication>
#include <QMessageBox>

#include <new>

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

ErrorText errorTextOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Exception &e) {
        if (!e.message().isEmpty())
            return {e.message(), e.details()};
        return {QString::fromUtf8(ErrorTexts::kUnexpected), e.details()};
    } catch (const std::bad_alloc &) {
        return {QString::fromUtf8(ErrorTexts::kOutOfMemory), {}};
    } catch (const std::exception &e) {
        return {QString::fromUtf8(ErrorTexts::kUnexpected), QString::fromLocal8Bit(e.what())};
    } catch (...) {
        return {QString::fromUtf8(ErrorTexts::kUnexpected), {}};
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
        showError(errorTextOf(error));
    } catch (...) {
    }
}

void showError(const ErrorText &error, QPointer<QMessageBox> *opened)
{
    const ErrorText formatted{formatErrorMessage(error.text), error.details};
    if (currentSink())
        currentSink()(formatted);
    else
        showCriticalBox(QApplication::activeWindow(), formatted, opened);
}

void showCriticalBox(QWidget *parent, const ErrorText &formatted, QPointer<QMessageBox> *opened)
{
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kApplicationTitle), formatted.text,
                    QMessageBox::Ok, parent);
    if (!formatted.details.isEmpty())
        box.setInformativeText(formatted.details);
    if (opened)
        *opened = &box;
    box.exec();
}
