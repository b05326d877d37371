#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QString>
#include <QThread>

// The application object of the benchmark: it times every event the UI
// thread handles, so that a run can report the longest one.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        // Nested events are part of the outer one's time.
        if (m_depth > 0 || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        // Taken first: the event may delete its receiver (a deferred delete,
        // a timer whose slot ends its object).
        const int type = int(event->type());
        const char *className = receiver->metaObject()->className();
        QElapsedTimer clock;
        clock.start();
        ++m_depth;
        const bool handled = QApplication::notify(receiver, event);
        --m_depth;
        const qint64 spent = clock.nsecsElapsed();
        if (spent > m_longest) {
            m_longest = spent;
            m_longestName = QStringLiteral("%1 to %2").arg(type).arg(QString::fromLatin1(className));
        }
        return handled;
    }

    void resetLongest()
    {
        m_longest = 0;
        m_longestName.clear();
    }
    double longestMs() const { return m_longest / 1e6; }
    // Event type and receiver class of the longest event.
    QString longestName() const { return m_longestName; }

private:
    int m_depth = 0;
    qint64 m_longest = 0;
    QString m_longestName;
};
