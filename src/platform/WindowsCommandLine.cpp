#include "WindowsCommandLine.h"

namespace WindowsCommandLine {

QString quoteArgument(const QString &argument)
{
    const bool plain = !argument.isEmpty()
        && !argument.contains(QChar(u' ')) && !argument.contains(QChar(u'\t'))
        && !argument.contains(QChar(u'\n')) && !argument.contains(QChar(u'\v'))
        && !argument.contains(QChar(u'"'));
    if (plain)
        return argument;

    // Backslashes are literal except in a run that ends at a quote: there
    // 2n backslashes give n, and 2n+1 give n and a literal quote. The closing
    // quote counts as one, so a run at the end is doubled too.
    QString quoted(QChar(u'"'));
    qsizetype backslashes = 0;
    for (const QChar c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        const qsizetype escapes = c == u'"' ? 2 * backslashes + 1 : backslashes;
        quoted.append(QString(escapes, QChar(u'\\')));
        backslashes = 0;
        quoted.append(c);
    }
    quoted.append(QString(2 * backslashes, QChar(u'\\')));
    quoted.append(QChar(u'"'));
    return quoted;
}

QString join(const QStringList &arguments)
{
    QStringList quoted;
    quoted.reserve(arguments.size());
    for (const QString &argument : arguments)
        quoted.append(quoteArgument(argument));
    return quoted.join(QChar(u' '));
}

} // namespace WindowsCommandLine
