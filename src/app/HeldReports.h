#pragma once

#include <QList>

#include <functional>

// Reports of work going on in the background (an error box, above all) that
// must not show while the user is being asked something else. While held
// they wait; then they are either shown, in the order they came, or
// forgotten when the work they are about has been given up.
class HeldReports
{
public:
    using Report = std::function<void()>;

    // From now on, reports wait.
    void hold();
    // Stops holding and shows what waited, in order.
    void release();
    // Stops holding and forgets what waited.
    void drop();

    // Shows `report` now, or keeps it for later while held.
    void report(Report report);

    bool isHeld() const { return m_held; }
    qsizetype waiting() const { return m_waiting.size(); }

private:
    bool m_held = false;
    QList<Report> m_waiting;
};
