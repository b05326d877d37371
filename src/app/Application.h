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

// Called once the window is gone: saves the settings, flushes the output and
// ends the process at once with exit code 0. Nothing is torn down and no
// thread is waited for: a decode still running, a read stuck on a dead
// network mount, or the gigabytes of pixels the column held, which the
// system takes back in one go far sooner than freeing them piece by piece.
// Work queued in `workers` and `readers` is dropped first, so none starts.
[[noreturn]] void leaveWithoutWaitingFor(QThreadPool &workers,
                                         std::initializer_list<QThreadPool *> readers = {});
