#include "dialog/FolderDialog.h"

#include <QApplication>
#include <QDir>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <functional>

namespace {

const QString kPrompt = QStringLiteral("Sélectionnez un répertoire pour la recherche des images");

bool populate(const QString &root, const QStringList &entries)
{
    for (const QString &entry : entries) {
        const QString path = root + u'/' + entry;
        if (entry.endsWith(u'/')) {
            if (!QDir().mkpath(path))
                return false;
        } else if (QFile file(path); !file.open(QIODevice::WriteOnly)) {
            return false;
        }
    }
    return true;
}

// The tree's index for `path`, with every folder above it opened.
QModelIndex revealed(FolderDialog &dialog, const QString &path)
{
    const QModelIndex index = dialog.model()->index(path);
    for (QModelIndex folder = index.parent(); folder.isValid(); folder = folder.parent())
        dialog.treeView()->expand(folder);
    return index;
}

QStringList childNames(const FolderDialog &dialog, const QModelIndex &parent)
{
    QStringList names;
    for (int row = 0; row < dialog.model()->rowCount(parent); ++row)
        names.append(dialog.model()->fileName(dialog.model()->index(row, 0, parent)));
    return names;
}

// Runs the modal picker the way the window does, acting on the open dialog
// from inside its event loop. `closedByAction` tells whether the action
// itself closed the dialog.
std::optional<QString> runPicker(QWidget *parent, const std::function<void(FolderDialog &)> &act,
                                 bool *closedByAction)
{
    *closedByAction = false;
    QTimer::singleShot(0, [act, closedByAction] {
        auto *dialog = qobject_cast<FolderDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        act(*dialog);
        *closedByAction = !dialog->isVisible();
        // Whatever the action left open is closed, so the test never hangs.
        if (dialog->isVisible())
            dialog->reject();
    });
    return FolderDialog::chooseFolder(parent, kPrompt);
}

} // namespace

class FolderDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void look()
    {
        FolderDialog dialog(nullptr, kPrompt);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Rechercher un dossier"));
        QCOMPARE(dialog.promptLabel()->text(), kPrompt);
        QVERIFY(dialog.isModal());
        QCOMPARE(dialog.okButton()->text(), QStringLiteral("OK"));
        QCOMPARE(dialog.cancelButton()->text(), QStringLiteral("Annuler"));
        // No new-folder button and no edit box.
        QCOMPARE(dialog.findChildren<QPushButton *>().size(), 2);
        QVERIFY(dialog.findChildren<QLineEdit *>().isEmpty());
        QVERIFY(dialog.treeView()->isHeaderHidden());
        for (int column = 1; column < dialog.model()->columnCount(); ++column)
            QVERIFY(dialog.treeView()->isColumnHidden(column));
        QVERIFY(!dialog.treeView()->accessibleName().isEmpty());
        QVERIFY(!dialog.okButton()->accessibleName().isEmpty());
        QVERIFY(!dialog.cancelButton()->accessibleName().isEmpty());
    }

    void nothingChosenAtFirst()
    {
        FolderDialog dialog(nullptr, kPrompt);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(!dialog.treeView()->selectionModel()->hasSelection());
        QVERIFY(!dialog.okButton()->isEnabled());
        QCOMPARE(dialog.selectedFolder(), std::nullopt);
    }

    void wholeFileSystemFromTheTopAndHomeInView()
    {
        FolderDialog dialog(nullptr, kPrompt);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTreeView *tree = dialog.treeView();
        QVERIFY(!tree->rootIndex().isValid());
        // Every root of the file system is a top item of the tree.
        for (const QFileInfo &drive : QDir::drives()) {
            const QModelIndex top = dialog.model()->index(drive.absoluteFilePath());
            QVERIFY2(top.isValid() && !top.parent().isValid(), qPrintable(drive.absoluteFilePath()));
        }

        const QModelIndex home = dialog.model()->index(QDir::homePath());
        QVERIFY(home.isValid());
        for (QModelIndex folder = home.parent(); folder.isValid(); folder = folder.parent())
            QVERIFY(tree->isExpanded(folder));
        QCOMPARE(tree->currentIndex(), home);
        QTRY_VERIFY(tree->viewport()->rect().contains(tree->visualRect(home)));
    }

    void foldersOnly()
    {
        QTemporaryDir root;
        QVERIFY(populate(root.path(), {"beta/", "alpha/", "photo.png", "notes.txt", ".cache/"}));
        FolderDialog dialog(nullptr, kPrompt);
        QSignalSpy loaded(dialog.model(), &QFileSystemModel::directoryLoaded);
        const QModelIndex folder = revealed(dialog, root.path());
        dialog.treeView()->expand(folder);
        QTRY_VERIFY(loaded.contains(QVariantList{root.path()}));
        QTRY_COMPARE(childNames(dialog, folder), (QStringList{"alpha", "beta"}));
    }

    void outcome_data()
    {
        QTest::addColumn<bool>("choose");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("OK after choosing") << true << "ok" << true << true;
        QTest::newRow("Return after choosing") << true << "return" << true << true;
        QTest::newRow("Enter after choosing") << true << "enter" << true << true;
        QTest::newRow("Annuler after choosing") << true << "cancel" << true << false;
        QTest::newRow("Escape after choosing") << true << "escape" << true << false;
        QTest::newRow("Escape with nothing chosen") << false << "escape" << true << false;
        QTest::newRow("Return with nothing chosen") << false << "return" << false << false;
        QTest::newRow("OK with nothing chosen") << false << "ok" << false << false;
    }

    void outcome()
    {
        QFETCH(bool, choose);
        QFETCH(QString, action);
        QFETCH(bool, closes);
        QFETCH(bool, confirmed);
        QTemporaryDir root;
        QVERIFY(populate(root.path(), {"photos/"}));
        const QString photos = root.path() + "/photos";
        QWidget owner;
        owner.show();

        bool blocksOwner = false;
        bool closed = false;
        const std::optional<QString> result = runPicker(&owner, [&](FolderDialog &dialog) {
            blocksOwner = dialog.parentWidget() == &owner
                          && dialog.windowModality() == Qt::ApplicationModal;
            if (choose)
                dialog.treeView()->setCurrentIndex(revealed(dialog, photos));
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
        QCOMPARE(closed, closes);
        if (confirmed)
            QCOMPARE(result, std::optional<QString>(QDir::toNativeSeparators(photos)));
        else
            QCOMPARE(result, std::nullopt);
    }

    void keyboardMovesAndTypeAhead()
    {
        QTemporaryDir root;
        QVERIFY(populate(root.path(), {"alpha/", "beta/", "zebra/", "zulu/"}));
        FolderDialog dialog(nullptr, kPrompt);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTreeView *tree = dialog.treeView();
        const QModelIndex folder = revealed(dialog, root.path());
        tree->expand(folder);
        QTRY_COMPARE(childNames(dialog, folder), (QStringList{"alpha", "beta", "zebra", "zulu"}));
        tree->setCurrentIndex(dialog.model()->index(0, 0, folder));

        QTest::keyClicks(tree, QStringLiteral("zu"));
        QCOMPARE(dialog.model()->fileName(tree->currentIndex()), QStringLiteral("zulu"));
        QTest::keyClick(tree, Qt::Key_Up);
        QCOMPARE(dialog.model()->fileName(tree->currentIndex()), QStringLiteral("zebra"));
        QVERIFY(dialog.okButton()->isEnabled());
        QCOMPARE(dialog.selectedFolder(),
                 std::optional<QString>(QDir::toNativeSeparators(root.path() + "/zebra")));
    }
};

QTEST_MAIN(FolderDialogTest)

#include "tst_folderdialog.moc"
