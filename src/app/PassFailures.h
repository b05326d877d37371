#pragma once

#include "ErrorBox.h"

#include <QMessageBox>
#include <QPointer>

// The files one pass over the column could not show. The first one gets the
// error box; the others are only counted, in that box while it is still
// open, and by whoever reports the pass's end.
class PassFailures
{
public:
    // A new pass starts: nothing failed yet.
    void begin();
    // One more file failed. True for the pass's first failure, whose box is
    // still to be shown with showFirst().
    bool add(const ErrorText &error);
    // Shows the box of the first failure, counting those that came since.
    void showFirst();

    int count() const { return m_count; }
    // Tells passes apart, so a box waiting for its turn knows whether its
    // pass is still the one shown.
    quint64 pass() const { return m_pass; }

private:
    QString detailsNow() const;

    quint64 m_pass = 0;
    int m_count = 0;
    ErrorText m_first;
    QPointer<QMessageBox> m_box;
};
