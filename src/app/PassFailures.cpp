/*
 * Keeps the first failure of a pass and counts the rest: begin() resets, add() returns true once,
 * and showFirst() then opens the box.
 */
#include "PassFailures.h"

#include "errors/ErrorTexts.h"

void PassFailures::begin()
{
    ++m_pass;
    m_count = 0;
    m_first = {};
    // A box of an earlier pass keeps what it says.
    m_box.clear();
}

bool PassFailures::add(const ErrorText &error)
{
    ++m_count;
    if (m_count == 1) {
        m_first = error;
        return true;
    }
    // Null once the box is destroyed, so later failures are then only counted.
    if (m_box)
        m_box->setInformativeText(detailsNow());
    return false;
}

void PassFailures::showFirst()
{
    if (m_count == 0)
        return;
    showError({m_first.text, detailsNow()}, &m_box);
}

QString PassFailures::detailsNow() const
{
    // With three failures, the first one's details are followed by a count of 2.
    const int others = m_count - 1;
    if (others <= 0)
        return m_first.details;
    const QString count = others == 1 ? QString::fromUtf8(ErrorTexts::kOthersOne)
                                      : QString::fromUtf8(ErrorTexts::kOthersMany).arg(others);
    return m_first.details.isEmpty() ? count : m_first.details + QStringLiteral("\n\n") + count;
}
