#pragma once

#include "Runs.h"

#include <QJsonObject>
#include <QString>

// The pass over `folder` decoded in the window's process and in sandboxed
// helpers (`program`), `rounds` times each, one after the other in the same
// run; then how soon a picture decodes after a helper is killed. Medians of
// both sides and their ratios.
QJsonObject runSandboxed(const QString &folder, RunOptions options, int rounds,
                         const QString &program);
