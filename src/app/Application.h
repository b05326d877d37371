#pragma once

#include <QApplication>

#include <functional>
#include <initializer_list>

class QThreadPool;

// The application object. Its notify() is the last guard: an exception that a
// handler let escape is shown in the error box and the event loop goes on.
class Application : public QApplication
{
public:
    Application(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // Qt's own dialogs and buttons in French.
    void installFrenchTranslations();
};

// Runs start-up under the two catch-alls: whatever escapes `body` is shown in
// one error box. Always returns 0, the program's exit code.
int runGuarded(const std::function<void()> &body);

// Called once the window is gone. Decodes still running (a huge picture, a
// read stuck on a dead network mount) must not hold the process: queued ones
// are dropped, and when running ones don't end at once the process ends here
// with exit code 0, before anything is torn down under them. Folder reads
// still under way in `readers` are not waited for at all. Returns only when
// every pool is idle.
void leaveWithoutWaitingFor(QThreadPool &workers, std::initializer_list<QThreadPool *> readers = {});
