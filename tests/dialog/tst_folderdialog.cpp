/*
 * Drives the folder dialog with key presses and mouse clicks, then checks what it shows, what it
 * returns and what the next dialog remembers. Where the outcome matters, runPicker blocks in the
 * modal dialog while a lambda acts from inside its event loop; other tests build a FolderDialog
 * and query it directly. The tree reads folders after the call that asks for them, so checks on it
 * usually wait with QTRY_ macros or reachedIndex, and a plain QCOMPARE marks an effect expected at
 * once. The tests share the saved settings, emptied before each one, and a single home folder.
 */
#include "DialogFixtures.h"

#include "dialog/FolderSettings.h"

#include <QCheckBox>
#include <QCompleter>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

using namespace DialogFixtures;

// Qt Test calls the private slots in the order they are declared. A slot ending in _data fills the
// table for the slot it is named after, which then runs once per row.
class FolderDialogTest : public QObject
{
    Q_OBJECT

private:
    // Built with the test object, so HOME and test mode are in place before the first slot runs.
    // The folder lasts for the whole run: the album folder that pathField adds stays there for
    // later tests.
    TestHome m_home;

private slots:
    // A failure here makes Qt Test skip every test function, so none runs without a home folder of
    // its own.
    void initTestCase() { QVERIFY(m_home.isValid()); }

    // Runs before each test function and each data row.
    void init()
    {
        // A QSettings built without arguments finds its store by the organization name, so the
        // name must be set before the clear.
        QCoreApplication::setOrganizationName(QStringLiteral("Lumivane"));
        // Without this, a cancelled row of outcome, which expects the home folder, could open on
        // what an earlier row confirmed.
        QSettings().clear();
    }

    void look()
    {
        // Never shown: what follows must already hold once the constructor returns.
        FolderDialog dialog(nullptr, kPrompt);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Rechercher un dossier"));
        QCOMPARE(dialog.promptLabel()->text(), kPrompt);
        QVERIFY(dialog.isModal());
        QCOMPARE(dialog.okButton()->text(), QStringLiteral("OK"));
        QCOMPARE(dialog.cancelButton()->text(), QStringLiteral("Annuler"));
        // No new-folder button; folders only.
        QCOMPARE(dialog.findChildren<QPushButton *>().size(), 2);
        // The ampersand that marks the keyboard shortcut is part of the text, so it is removed
        // before comparing.
        QCOMPARE(dialog.hiddenBox()->text().remove(u'&'),
                 QStringLiteral("Afficher les dossiers cachés"));
        QVERIFY(dialog.treeView()->isHeaderHidden());
        QVERIFY(!dialog.treeView()->accessibleName().isEmpty());
        QVERIFY(!dialog.pathField()->accessibleName().isEmpty());
        QVERIFY(!dialog.placesList()->accessibleName().isEmpty());

        // Places: home first, the root last.
        QListWidget *places = dialog.placesList();
        // Two entries at least, so that the first and the last checked below are different ones.
        // Those in between are left free.
        QVERIFY(places->count() >= 2);
        QCOMPARE(places->item(0)->data(Qt::UserRole).toString(), m_home.path());
        QCOMPARE(places->item(places->count() - 1)->data(Qt::UserRole).toString(),
                 QDir::toNativeSeparators(QDir::rootPath()));
    }

    void opensOnHomeThenOnTheFolderLastChosen()
    {
        QTemporaryDir root;
        QVERIFY(populate(root.path(), {"photos/2023/", "photos/2024/"}));
        const QString chosen = root.path() + "/photos/2024";
        {
            FolderDialog dialog(nullptr, kPrompt);
            // The field holds the path at once, while the tree gets there later, hence the wait on
            // the next check.
            QCOMPARE(dialog.pathField()->text(), m_home.path());
            QTRY_COMPARE(currentPath(dialog), m_home.path());
            // The first time, inside the home folder.
            QTRY_VERIFY(dialog.treeView()->isExpanded(dialog.treeView()->currentIndex()));
            QCOMPARE(dialog.selectedFolder(), std::optional<QString>(m_home.path()));
        }
        bool closed = false;
        const auto result = runPicker(nullptr, [&](FolderDialog &dialog) {
            typeInPathField(dialog, chosen);
            QTest::keyClick(dialog.pathField(), Qt::Key_Return);
        }, &closed);
        QCOMPARE(result, std::optional<QString>(chosen));

        // The next time, and the next run, it opens on its parent, the folder
        // chosen selected among its neighbours and not opened.
        FolderDialog again(nullptr, kPrompt);
        QCOMPARE(again.pathField()->text(), chosen);
        QTRY_COMPARE(currentPath(again), chosen);
        // Taken after the wait above, as the current index is not the chosen folder until the tree
        // has reached it.
        const QModelIndex current = again.treeView()->currentIndex();
        QVERIFY(again.treeView()->selectionModel()->isSelected(current));
        QVERIFY(again.treeView()->isExpanded(current.parent()));
        QVERIFY(!again.treeView()->isExpanded(current));
        QCOMPARE(childNames(again, current.parent()), (QStringList{"2023", "2024"}));

        // A folder that went away since: the nearest one still there, opened.
        QVERIFY(QDir(chosen).removeRecursively());
        FolderDialog after(nullptr, kPrompt);
        // Waited for, unlike the field of the earlier dialogs: with photos/2024 gone, the text has
        // to settle on photos.
        QTRY_COMPARE(after.pathField()->text(), root.path() + "/photos");
        QTRY_COMPARE(currentPath(after), root.path() + "/photos");
        QTRY_VERIFY(after.treeView()->isExpanded(after.treeView()->currentIndex()));
    }

    // Opened on the last folder's parent: one key picks that folder again,
    // and a name typed alone is one of its neighbours.
    void lastFolderChosenAgain_data()
    {
        // "return" and "ok" stand for a key and a button. Any other value is typed in the path
        // field as it is.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("chosen"); // under the test folder
        QTest::newRow("Return") << "return" << "photos/2024";
        QTest::newRow("OK") << "ok" << "photos/2024";
        // The last folder is photos/2024, so 2023 typed without a path is looked up in photos and
        // gives photos/2023.
        QTest::newRow("a neighbour's name") << "2023" << "photos/2023";
        QTest::newRow("a blank in the name") << "return" << "mes photos/été 2024";
    }

    void lastFolderChosenAgain()
    {
        QFETCH(QString, action);
        QFETCH(QString, chosen);
        QTemporaryDir root;
        QVERIFY(populate(root.path(), {"photos/2023/", "photos/2024/", "mes photos/été 2024/"}));
        // The row whose folder starts with "m" reopens on that same folder. The others start from
        // photos/2024, which for the neighbour's row differs from the folder expected.
        const QString last = root.path() + u'/' + (chosen.startsWith(u'm') ? chosen : "photos/2024");
        // Saved directly rather than through a first picker, and before runPicker builds the
        // dialog that reads it.
        FolderSettings::setLastFolder(last);

        bool closed = false;
        const auto result = runPicker(nullptr, [&](FolderDialog &dialog) {
            // Return or OK pressed before the opening ends could act on another folder than the
            // last one.
            QTRY_VERIFY(!dialog.isOpening());
            QTRY_COMPARE(currentPath(dialog), last);
            if (action == u"return") {
                QTest::keyClick(dialog.treeView(), Qt::Key_Return);
            } else if (action == u"ok") {
                QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
            } else {
                typeInPathField(dialog, action);
                QTest::keyClick(dialog.pathField(), Qt::Key_Return);
            }
        }, &closed);
        // Shows that the action closed the dialog, and not the reject that runPicker falls back
        // on.
        QVERIFY(closed);
        QCOMPARE(result, std::optional<QString>(root.path() + u'/' + chosen));
    }

    void pathField_data()
    {
        QTest::addColumn<QString>("typed");
        // The temporary paths are unknown when the table is filled, so <root> and <home> hold
        // their place until the test replaces them.
        QTest::addColumn<QString>("chosen"); // relative to the test folder; empty: stays open
        QTest::addColumn<QString>("message");
        QTest::newRow("absolute") << "<root>/a b/c" << "a b/c" << "";
        QTest::newRow("trailing separator") << "<root>/a b/c/" << "a b/c" << "";
        // The doubled separator counts as one, "." drops out and "c/.." cancels itself, which
        // leaves a b/c.
        QTest::newRow("dots and doubled separators") << "<root>//a b/./c/../c" << "a b/c" << "";
        QTest::newRow("home") << "~/album" << "<home>/album" << "";
        QTest::newRow("home alone") << "~" << "<home>" << "";
        QTest::newRow("missing") << "<root>/a b/nope" << "" << "Ce dossier n’existe pas.";
        QTest::newRow("a file") << "<root>/a b/photo.png" << ""
                                << "Ce chemin ne mène pas à un dossier.";
    }

    void pathField()
    {
        QFETCH(QString, typed);
        QFETCH(QString, chosen);
        QFETCH(QString, message);
        QTemporaryDir root;
        // The order matters: making a b/c also makes a b, which must exist before photo.png can be
        // created in it.
        QVERIFY(populate(root.path(), {"a b/c/", "a b/photo.png"}));
        QVERIFY(populate(m_home.path(), {"album/"}));
        auto place = [&](QString text) {
            return text.replace("<root>", root.path()).replace("<home>", m_home.path());
        };
        typed = place(typed);
        // Turns "a b/c" into a full path under the test folder. "<home>/album" is left for place
        // to fill in, and an empty value stays empty to mean that nothing is chosen.
        if (!chosen.isEmpty() && !chosen.startsWith(u'<'))
            chosen = root.path() + u'/' + chosen;
        chosen = place(chosen);

        // Copied out while the dialog is open, since it is gone once runPicker returns. It stays
        // empty when the path is accepted, as those rows expect.
        QString shownMessage;
        bool closed = false;
        const auto result = runPicker(nullptr, [&](FolderDialog &dialog) {
            typeInPathField(dialog, typed);
            QCOMPARE(dialog.pathField()->text(), typed);
            QTest::keyClick(dialog.pathField(), Qt::Key_Return);
            // Return only starts the check of the folder; the message is read once that check has
            // ended.
            QTRY_VERIFY(!dialog.isChecking());
            if (dialog.isVisible() && dialog.pathMessage()->isVisible())
                shownMessage = dialog.pathMessage()->text();
        }, &closed);

        QCOMPARE(closed, !chosen.isEmpty());
        QCOMPARE(result, chosen.isEmpty() ? std::nullopt : std::optional<QString>(chosen));
        QCOMPARE(shownMessage, message);
    }

    void treeFollowsTypingAndFolderNamesComplete()
    {
        QTemporaryDir root;
        QVERIFY(populate(root.path(), {"alpha/beta/", "alpha/bravo/", "alpha/charlie/", "alpha/notes.txt"}));
        FolderDialog dialog(nullptr, kPrompt);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // No folder is named "b", so the tree should stop at alpha, the deepest folder that the
        // text names in full.
        typeInPathField(dialog, root.path() + "/alpha/b");

        QTRY_COMPARE(currentPath(dialog), root.path() + "/alpha");
        QVERIFY(dialog.treeView()->isExpanded(dialog.treeView()->currentIndex()));
        // The tree moving to alpha must not rewrite what is being typed.
        QCOMPARE(dialog.pathField()->text(), root.path() + "/alpha/b");
        const QString prefix = root.path() + "/alpha/";
        // The model lists beta, bravo and charlie but not notes.txt; the typed "b" then narrows
        // the three to two completions.
        QTRY_COMPARE(dialog.completer()->model()->rowCount(), 3);
        QTRY_COMPARE(dialog.completer()->completionCount(), 2);
        QStringList offered;
        // setCurrentRow returns false past the last completion, which ends the loop.
        for (int row = 0; dialog.completer()->setCurrentRow(row); ++row)
            offered.append(dialog.completer()->currentCompletion());
        QCOMPARE(offered, (QStringList{prefix + "beta/", prefix + "bravo/"}));

        // Added to the "b" already typed, this completes the name bravo.
        QTest::keyClicks(dialog.pathField(), QStringLiteral("ravo"));
        QTRY_COMPARE(currentPath(dialog), root.path() + "/alpha/bravo");
        QCOMPARE(dialog.selectedFolder(), std::optional<QString>(root.path() + "/alpha/bravo"));
    }

    void hiddenFoldersOnCtrlHAndRemembered()
    {
        QTemporaryDir root;
        QVERIFY(populate(root.path(), {"visible/", ".cache/", ".config/sub/"}));
        {
            FolderDialog dialog(nullptr, kPrompt, root.path());
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            const QModelIndex folder = reachedIndex(dialog, root.path());
            QTRY_COMPARE(childNames(dialog, folder), QStringList{"visible"});
            QVERIFY(!dialog.hiddenBox()->isChecked());

            QTest::keyClick(dialog.treeView(), Qt::Key_H, Qt::ControlModifier);
            QVERIFY(dialog.hiddenBox()->isChecked());
            // No wait here: folders already read must show or hide their hidden entries at once.
            QCOMPARE(childNames(dialog, folder), (QStringList{".cache", ".config", "visible"}));
            // The folder in view stays the current one.
            QCOMPARE(currentPath(dialog), root.path());

            // From the path field too, and a hidden folder can be chosen.
            typeInPathField(dialog, root.path() + "/.config/sub");
            QTRY_COMPARE(currentPath(dialog), root.path() + "/.config/sub");
            QTest::keyClick(dialog.pathField(), Qt::Key_H, Qt::ControlModifier);
            QVERIFY(!dialog.hiddenBox()->isChecked());
            QCOMPARE(childNames(dialog, folder), QStringList{"visible"});
            // Leaves the box checked, the state that the next dialog must find again.
            QTest::mouseClick(dialog.hiddenBox(), Qt::LeftButton);
            QVERIFY(dialog.hiddenBox()->isChecked());
        }
        FolderDialog again(nullptr, kPrompt, root.path());
        QVERIFY(again.hiddenBox()->isChecked());
        const QModelIndex folder = reachedIndex(again, root.path());
        QTRY_COMPARE(childNames(again, folder), (QStringList{".cache", ".config", "visible"}));
    }

    void foldersOnly()
    {
        QTemporaryDir root;
        // Created out of order, so the order checked below comes from the model. Numbers in names
        // count by value: img2 comes before img10.
        QVERIFY(populate(root.path(), {"beta/", "alpha/", "photo.png", "notes.txt", "img10/", "img2/"}));
        // A link to a folder is listed like a folder.
        QVERIFY(QFile::link(root.path() + "/alpha", root.path() + "/lien"));
        FolderDialog dialog(nullptr, kPrompt);
        const QModelIndex folder = reachedIndex(dialog, root.path());
        QTRY_COMPARE(childNames(dialog, folder),
                     (QStringList{"alpha", "beta", "img2", "img10", "lien"}));
    }

    void placeChosenFromTheList()
    {
        // Starts at the root, so that reaching the home folder proves the click did it.
        FolderDialog dialog(nullptr, kPrompt, QDir::rootPath());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QListWidget *places = dialog.placesList();
        // Item rectangles are in viewport coordinates, so the click goes to the viewport and not
        // to the list itself.
        QTest::mouseClick(places->viewport(), Qt::LeftButton, {},
                          places->visualItemRect(places->item(0)).center());
        QCOMPARE(dialog.pathField()->text(), m_home.path());
        QTRY_COMPARE(currentPath(dialog), m_home.path());
        QCOMPARE(dialog.selectedFolder(), std::optional<QString>(m_home.path()));
    }

    void outcome_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("OK") << "ok" << true;
        QTest::newRow("Return") << "return" << true;
        QTest::newRow("Enter") << "enter" << true;
        QTest::newRow("Annuler") << "cancel" << false;
        QTest::newRow("Escape") << "escape" << false;
    }

    void outcome()
    {
        QFETCH(QString, action);
        QFETCH(bool, confirmed);
        QTemporaryDir root;
        QVERIFY(populate(root.path(), {"photos/"}));
        const QString photos = root.path() + "/photos";
        QWidget owner;
        owner.show();

        // Both start false and are set from inside the open dialog, so an action that never ran
        // fails the test.
        bool blocksOwner = false;
        bool closed = false;
        const std::optional<QString> result = runPicker(&owner, [&](FolderDialog &dialog) {
            blocksOwner = dialog.parentWidget() == &owner
                          && dialog.windowModality() == Qt::ApplicationModal;
            // Makes photos the current folder, the one that a confirmation returns and a
            // cancellation must drop.
            dialog.treeView()->setCurrentIndex(reachedIndex(dialog, photos));
            QWidget *focus = dialog.treeView();
            if (action == u"ok")
                QTest::mouseClick(dialog.okButton(), Qt::LeftButton);
            else if (action == u"cancel")
                QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
            else if (action == u"return")
                QTest::keyClick(focus, Qt::Key_Return);
            else if (action == u"enter")
                QTest::keyClick(focus, Qt::Key_Enter, Qt::KeypadModifier);
            else if (action == u"escape")
                QTest::keyClick(focus, Qt::Key_Escape);
        }, &closed);

        QVERIFY(blocksOwner);
        // Needed for the cancelled rows above all: runPicker rejects a dialog left open, which
        // would give the same empty result.
        QVERIFY(closed);
        QCOMPARE(result, confirmed ? std::optional<QString>(photos) : std::nullopt);
        // Only a confirmed folder is remembered.
        FolderDialog next(nullptr, kPrompt);
        // After a cancellation nothing is saved, and init emptied the settings, so the dialog
        // opens on the home folder.
        QCOMPARE(next.pathField()->text(), confirmed ? photos : m_home.path());
    }

    void emptyFieldChoosesNothing()
    {
        bool closed = false;
        const auto result = runPicker(nullptr, [&](FolderDialog &dialog) {
            dialog.pathField()->clear();
            QVERIFY(!dialog.okButton()->isEnabled());
            QTest::keyClick(dialog.pathField(), Qt::Key_Return);
        }, &closed);
        // Return on an empty field leaves the dialog open; the empty result then comes from the
        // reject in runPicker.
        QVERIFY(!closed);
        QCOMPARE(result, std::nullopt);
    }

    void keyboardMovesAndTypeAhead()
    {
        QTemporaryDir root;
        QVERIFY(populate(root.path(), {"alpha/", "beta/", "zebra/", "zulu/"}));
        FolderDialog dialog(nullptr, kPrompt, root.path());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTreeView *tree = dialog.treeView();
        const QModelIndex folder = reachedIndex(dialog, root.path());
        QTRY_COMPARE(childNames(dialog, folder), (QStringList{"alpha", "beta", "zebra", "zulu"}));
        // The keys move among visible rows, so the folder has to be expanded before one of its
        // children becomes current.
        tree->expand(folder);
        tree->setCurrentIndex(dialog.model()->index(0, 0, folder));

        // "z" alone would stop at zebra, the first match after alpha. The second letter has to
        // extend the search to reach zulu.
        QTest::keyClicks(tree, QStringLiteral("zu"));
        QCOMPARE(dialog.model()->fileName(tree->currentIndex()), QStringLiteral("zulu"));
        QTest::keyClick(tree, Qt::Key_Up);
        QCOMPARE(dialog.model()->fileName(tree->currentIndex()), QStringLiteral("zebra"));
        // Moving in the tree updates the field without delay, so no wait is needed.
        QCOMPARE(dialog.pathField()->text(), root.path() + "/zebra");
        QCOMPARE(dialog.selectedFolder(), std::optional<QString>(root.path() + "/zebra"));
    }
};

// Creates the QApplication that widgets need before it builds the test object. The moc file is
// included below because the Q_OBJECT class is declared in this source file rather than in a
// header.
QTEST_MAIN(FolderDialogTest)

#include "tst_folderdialog.moc"
