#include "ErrorBox.h"

#include "errors/ErrorTexts.h"
#include "errors/Exception.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>

#include <new>

namespace {

ErrorSink &currentSink()
{
    static ErrorSink sink;
    return sink;
}

// A parent still on its way to the screen is waited for this long at most.
constexpr int kExposeWaitMs = 2000;

// The window the box belongs over. The active one may be none for a moment
// (the folder dialog just closed, the window not yet given the focus back, or
// not yet shown at start-up): the box then still goes over the program's
// window, never wherever the window manager puts a window of its own.
QWidget *boxOwner()
{
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    if (QWidget *active = QApplication::activeWindow())
        return active;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        if (window->isVisible() && window->windowType() == Qt::Window)
            return window;
    }
    return nullptr;
}

// Stops `loop` once the window it watches is on the screen.
class ExposeWatch : public QObject
{
public:
    explicit ExposeWatch(QEventLoop &loop)
        : m_loop(loop)
    {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow *>(watched)->isExposed())
            m_loop.quit();
        return false;
    }

private:
    QEventLoop &m_loop;
};

// Placed over a window the system hasn't mapped yet, a box goes where that
// window's frame isn't known: it waits, briefly, for the window to show.
void waitUntilExposed(QWidget *parent)
{
    if (!parent || !parent->window()->isVisible())
        return;
    const QPointer<QWindow> handle = parent->window()->windowHandle();
    if (!handle || handle->isExposed())
        return;
    QEventLoop loop;
    ExposeWatch watch(loop);
    handle->installEventFilter(&watch);
    QTimer::singleShot(kExposeWaitMs, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (handle)
        handle->removeEventFilter(&watch);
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
        showCriticalBox(boxOwner(), formatted, opened);
}

void showCriticalBox(QWidget *parent, const ErrorText &formatted, QPointer<QMessageBox> *opened)
{
    waitUntilExposed(parent);
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kApplicationTitle), formatted.text,
                    QMessageBox::Ok, parent);
    if (!formatted.details.isEmpty())
        box.setInformativeText(formatted.details);
    if (opened)
        *opened = &box;
    box.exec();
}
