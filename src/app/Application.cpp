#include "Application.h"

#include "ErrorBox.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QThreadPool>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>

namespace {

// Time given to a decode that is about to end, so that an ordinary close
// still tears everything down in order.
constexpr int kLastDecodeGraceMs = 100;

} // namespace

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
    bool readersIdle = true;
    for (QThreadPool *pool : readers) {
        pool->clear();
        readersIdle = readersIdle && pool->activeThreadCount() == 0;
    }
    if (readersIdle && workers.waitForDone(kLastDecodeGraceMs))
        return;
    // No destructor may run while a worker still uses what it would free, and
    // joining the worker could take forever: leave without either.
    std::fflush(nullptr);
    std::_Exit(0);
}
