/*
 * Catches what escapes start-up, in runGuarded(), or an event handler, in notify(), and passes it
 * to reportError(), so one failure doesn't end the program. The way out is separate:
 * leaveWithoutWaitingFor() never returns to its caller.
 */
#include "Application.h"

#include "ErrorBox.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QThreadPool>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>

Application::Application(int &argc, char **argv)
    : QApplication(argc, argv)
{
    setApplicationName(QString::fromLatin1(kApplicationTitle));
    setApplicationDisplayName(QString::fromLatin1(kApplicationTitle));
    setApplicationVersion(QStringLiteral("1.0.0.0"));
    setDesktopFileName(QStringLiteral("lumivane"));
}

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        reportError(std::current_exception());
        // The event counts as not handled, and the event loop carries on with the next one.
        return false;
    }
}

void Application::installFrenchTranslations()
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto *translator = new QTranslator(this);
    if (translator->load(QStringLiteral("qtbase_fr"), folder))
        installTranslator(translator);
    else
        delete translator;
    // Set even when the Qt translation can't be loaded, so default-locale dates and numbers are
    // French either way.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
}

int runGuarded(const std::function<void()> &body)
{
    try {
        body();
    } catch (...) {
        reportError(std::current_exception());
    }
    return 0;
}

void leaveWithoutWaitingFor(QThreadPool &workers, std::initializer_list<QThreadPool *> readers)
{
    workers.clear();
    for (QThreadPool *pool : readers)
        pool->clear();
    // Every change is written when its QSettings goes; this writes any
    // still pending, and is the last thing that must reach the disk.
    QSettings().sync();
    // _Exit() runs no destructors or exit handlers and may leave C streams unflushed, so buffered
    // output could be lost without this.
    std::fflush(nullptr);
    std::_Exit(0);
}
