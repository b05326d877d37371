/*
 * Shows the main window over a FakePlatform, gives one banner button the keyboard focus, sends it
 * key events, then checks both the number of clicks and what the click did. The fake records
 * prompts, browsed pages and messages; effect() turns those records and the window's visibility
 * into words that the data rows can name. Each test run builds its own platform and window, so no
 * record carries over to the next row.
 */
#include "FakePlatform.h"

#include "Unit1.h"
#include "app/Application.h"

#include <QToolButton>
#include <QtTest>

// Return and Enter press the banner's focused button, as Space does.
class BannerKeysTest : public QObject
{
    Q_OBJECT

private:
    static QToolButton *button(TForm1 &window, const QString &name)
    {
        if (name == u"SBExplore")
            return window.SBExplore;
        if (name == u"SBAide")
            return window.SBAide;
        return window.SpeedButton1;
    }

    // What pressing the button did, as the window's own handlers tell it.
    static QString effect(TForm1 &window, const FakePlatform &platform)
    {
        QStringList seen;
        if (!platform.prompts.isEmpty())
            seen.append(QStringLiteral("dialog"));
        // A browsed page or a message counts as help, whichever of the two the handler chose.
        if (!platform.browsedPaths.isEmpty() || !platform.messages.isEmpty())
            seen.append(QStringLiteral("help"));
        if (!window.isVisible())
            seen.append(QStringLiteral("closed"));
        // Several effects are joined, as in "dialog,closed", so an unexpected extra one fails the
        // comparison.
        return seen.join(u',');
    }

private slots:
    void keyPressesTheFocusedButton_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("expected");
        const QList<std::pair<const char *, const char *>> buttons{
            {"SBExplore", "dialog"}, {"SBAide", "help"}, {"SpeedButton1", "closed"}};
        for (const auto &[name, expected] : buttons) {
            QTest::addRow("%s, Return", name) << name << int(Qt::Key_Return) << expected;
            QTest::addRow("%s, Enter", name) << name << int(Qt::Key_Enter) << expected;
            QTest::addRow("%s, Space", name) << name << int(Qt::Key_Space) << expected;
        }
    }

    void keyPressesTheFocusedButton()
    {
        QFETCH(QString, name);
        QFETCH(int, key);
        QFETCH(QString, expected);
        FakePlatform platform;
        TForm1 window(nullptr, &platform);
        window.show();
        // A widget has the keyboard focus only in an active window; without this wait hasFocus()
        // could still be false.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QToolButton *pressed = button(window, name);
        pressed->setFocus(Qt::TabFocusReason);
        QVERIFY(pressed->hasFocus());
        // Qt's Key_Enter is the keypad's key, which arrives with KeypadModifier; Return and Space
        // come without it.
        const Qt::KeyboardModifiers modifiers = key == Qt::Key_Enter ? Qt::KeypadModifier
                                                                     : Qt::NoModifier;
        QSignalSpy clicked(pressed, &QToolButton::clicked);
        QTest::keyClick(pressed, Qt::Key(key), modifiers);
        QTRY_COMPARE(clicked.size(), 1);
        QTRY_COMPARE(effect(window, platform), expected);
    }

    // The key held down repeats; one press is one click.
    void aHeldKeyClicksOnce()
    {
        FakePlatform platform;
        TForm1 window(nullptr, &platform);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.SBExplore->setFocus(Qt::TabFocusReason);
        QSignalSpy clicked(window.SBExplore, &QToolButton::clicked);
        QTest::keyPress(window.SBExplore, Qt::Key_Return);
        for (int i = 0; i < 3; ++i) {
            // The final true marks an auto-repeat, as a held key sends; without it the button
            // would see four separate presses.
            QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
            QApplication::sendEvent(window.SBExplore, &repeat);
        }
        QTest::keyRelease(window.SBExplore, Qt::Key_Return);
        // Waiting for the prompt first means the clicks are counted once the press has had its
        // effect.
        QTRY_COMPARE(platform.prompts.size(), 1);
        QCOMPARE(clicked.size(), 1);
    }
};

int main(int argc, char *argv[])
{
    Application application(argc, argv);
    BannerKeysTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_bannerkeys.moc"
