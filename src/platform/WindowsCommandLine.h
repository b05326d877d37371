#pragma once

#include <QString>
#include <QStringList>

// Command-line text for a Windows program, written so that the program's
// start-up code (CommandLineToArgvW and the C runtime parse alike) gives back
// exactly the arguments passed. Pure text work, so it is tested everywhere.
namespace WindowsCommandLine {

// One argument: as it is when it needs no quotes, otherwise in double quotes
// with embedded quotes and the backslashes before them escaped.
QString quoteArgument(const QString &argument);

// The arguments quoted and joined by single spaces.
QString join(const QStringList &arguments);

} // namespace WindowsCommandLine
