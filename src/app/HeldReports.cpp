#include "HeldReports.h"

#include <utility>

void HeldReports::hold()
{
    m_held = true;
}

void HeldReports::release()
{
    m_held = false;
    // Taken out first: a report may run an event loop that holds again.
    const QList<Report> waiting = std::exchange(m_waiting, {});
    for (const Report &report : waiting)
        report();
}

void HeldReports::drop()
{
    m_held = false;
    m_waiting.clear();
}

void HeldReports::report(Report report)
{
    if (m_held)
        m_waiting.append(std::move(report));
    else
        report();
}
