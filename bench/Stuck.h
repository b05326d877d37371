#pragma once

#include <QJsonObject>
#include <QString>

// A folder that doesn't answer (a dead mount, or the tests' FUSE file
// system), through the window and the folder dialog: the longest UI stall
// while each waits on it for `seconds`, and how long closing takes.
QJsonObject runStuck(const QString &folder, int seconds);

// Listing `folder` the way the window does, beside a plain loop reading its
// names, alternately `rounds` times each; the best times and their ratio.
QJsonObject runListing(const QString &folder, int rounds);
