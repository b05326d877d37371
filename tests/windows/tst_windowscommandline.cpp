/*
 * Checks quoteArgument() and join() in two ways: against the exact text expected, and by splitting
 * the joined line again with splitLikeWindows(), which must give back the arguments that went in.
 * The table in quoting_data() feeds quoting() one row at a time, while joinKeepsEveryArgument()
 * puts several hard cases on one line.
 */
#include "platform/WindowsCommandLine.h"

#include <QtTest>

// How a Windows program's start-up code splits its command line into
// arguments (CommandLineToArgvW, for every argument after the program name).
static QStringList splitLikeWindows(const QString &line)
{
    QStringList arguments;
    qsizetype i = 0;
    const auto blank = [&line](qsizetype at) { return line.at(at) == u' ' || line.at(at) == u'\t'; };
    while (i < line.size()) {
        while (i < line.size() && blank(i))
            ++i;
        if (i == line.size())
            break;
        QString argument;
        bool quoted = false;
        // Blanks end an argument only outside quotes. A bare pair of quotes enters this loop and
        // adds no character, so an empty argument survives.
        while (i < line.size() && (quoted || !blank(i))) {
            qsizetype backslashes = 0;
            while (i < line.size() && line.at(i) == u'\\')
                ++backslashes, ++i;
            // Backslashes escape only before a quote: each pair gives one, and an odd one left
            // over makes the quote literal. Three and a quote give a backslash and a quote; two
            // and a quote give a backslash and switch quoting.
            if (i < line.size() && line.at(i) == u'"') {
                argument.append(QString(backslashes / 2, u'\\'));
                if (backslashes % 2)
                    argument.append(u'"');
                else
                    quoted = !quoted;
                ++i;
            } else {
                argument.append(QString(backslashes, u'\\'));
                // The character after the backslashes may be a blank that ends the argument, so it
                // is tested again.
                if (i < line.size() && (quoted || !blank(i)))
                    argument.append(line.at(i++));
            }
        }
        arguments.append(argument);
    }
    return arguments;
}

class WindowsCommandLineTest : public QObject
{
    Q_OBJECT

private slots:
    void quoting_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("expected");

        QTest::newRow("plain path as it is") << "C:\\Images\\a.png" << "C:\\Images\\a.png";
        QTest::newRow("non-ASCII as it is") << "C:\\\u00e9t\u00e9\\\u65e5.png" << "C:\\\u00e9t\u00e9\\\u65e5.png";
        QTest::newRow("blank") << "C:\\Mes images\\a.png" << "\"C:\\Mes images\\a.png\"";
        QTest::newRow("tab") << "a\tb" << "\"a\tb\"";
        QTest::newRow("empty") << "" << "\"\"";
        QTest::newRow("embedded quotes") << "dit \"bonjour\"" << "\"dit \\\"bonjour\\\"\"";
        QTest::newRow("quote alone needs quoting") << "a\"b" << "\"a\\\"b\"";
        // The last backslash is doubled because the closing quote follows it; single, it would
        // escape that quote.
        QTest::newRow("trailing backslash") << "C:\\Mes images\\" << "\"C:\\Mes images\\\\\"";
        QTest::newRow("trailing backslashes") << "a b\\\\" << "\"a b\\\\\\\\\"";
        QTest::newRow("backslashes before a quote") << "a\\\\\"b" << "\"a\\\\\\\\\\\"b\"";
        QTest::newRow("backslashes elsewhere literal") << "\\\\serveur\\partage\\a b"
                                                       << "\"\\\\serveur\\partage\\a b\"";
        QTest::newRow("trailing backslash unquoted") << "C:\\dossier\\" << "C:\\dossier\\";
    }

    void quoting()
    {
        QFETCH(QString, argument);
        QFETCH(QString, expected);
        QCOMPARE(WindowsCommandLine::quoteArgument(argument), expected);
        // The second argument brings out a closing quote that fails to close: "suite" would then
        // run into the first.
        QCOMPARE(splitLikeWindows(WindowsCommandLine::join({argument, QStringLiteral("suite")})),
                 (QStringList{argument, QStringLiteral("suite")}));
    }

    void joinKeepsEveryArgument()
    {
        const QStringList arguments{"C:\\Mes images\\", "", "x\"y\\", "\\\\a\\\"b", "fin"};
        QCOMPARE(WindowsCommandLine::join(arguments), "\"C:\\Mes images\\\\\" \"\" \"x\\\"y\\\\\" \"\\\\a\\\\\\\"b\" fin");
        QCOMPARE(splitLikeWindows(WindowsCommandLine::join(arguments)), arguments);
    }
};

QTEST_APPLESS_MAIN(WindowsCommandLineTest)
#include "tst_windowscommandline.moc"
