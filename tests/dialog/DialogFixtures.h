#pragma once

// What the folder dialog tests share: folders made on the fly, waiting for
// the tree to read a path, and running the modal dialog as the window does.

#include "dialog/FolderDialog.h"
#include "dialog/FolderModel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <functional>

namespace DialogFixtures {

// A home folder of the test's own, for as long as the test object lives:
// never the real user's settings or home folder.
class TestHome
{
public:
    TestHome()
    {
        QStandardPaths::setTestModeEnabled(true);
        qputenv("HOME", QFile::encodeName(m_folder.path()));
    }
    ~TestHome() { qputenv("HOME", m_saved); }
    TestHome(const TestHome &) = delete;
    TestHome &operator=(const TestHome &) = delete;

    bool isValid() const { return m_folder.isValid(); }
    QString path() const { return m_folder.path(); }

private:
    QByteArray m_saved = qgetenv("HOME");
    QTemporaryDir m_folder;
};

inline const QString kPrompt = QStringLiteral("Sélectionnez un répertoire pour la recherche des images");

inline bool populate(const QString &root, const QStringList &entries)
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

// The tree's index for `path`, once it and every folder on the way have been read.
inline QModelIndex reachedIndex(FolderDialog &dialog, const QString &path)
{
    QModelIndex found;
    const bool read = QTest::qWaitFor([&] {
        bool reached = false;
        const QModelIndex at = dialog.model()->locate(path, &reached);
        if (at.isValid() && !dialog.model()->isRead(at))
            dialog.model()->fetchMore(at);
        found = reached ? at : QModelIndex();
        return reached && dialog.model()->isRead(at);
    }, 10000);
    return read ? found : QModelIndex();
}

inline QStringList childNames(const FolderDialog &dialog, const QModelIndex &parent)
{
    QStringList names;
    for (int row = 0; row < dialog.model()->rowCount(parent); ++row)
        names.append(dialog.model()->fileName(dialog.model()->index(row, 0, parent)));
    return names;
}

inline QString currentPath(const FolderDialog &dialog)
{
    return dialog.model()->path(dialog.treeView()->currentIndex());
}

// Runs the modal picker the way the window does, acting on the open dialog
// from inside its event loop. `closedByAction` tells whether the action
// itself closed the dialog.
inline std::optional<QString> runPicker(QWidget *parent, const std::function<void(FolderDialog &)> &act,
                                 bool *closedByAction)
{
    *closedByAction = false;
    QTimer::singleShot(0, [act, closedByAction] {
        auto *dialog = qobject_cast<FolderDialog *>(QApplication::activeModalWidget());
        if (!dialog || !QTest::qWaitForWindowActive(dialog))
            return;
        act(*dialog);
        // A confirmation ends once a reading thread has looked at the folder.
        if (!QTest::qWaitFor([dialog] { return !dialog->isChecking(); }, 10000))
            qWarning("the folder to confirm was never looked at");
        *closedByAction = !dialog->isVisible();
        // Whatever the action left open is closed, so the test never hangs.
        if (dialog->isVisible())
            dialog->reject();
    });
    return FolderDialog::chooseFolder(parent, kPrompt);
}

inline void typeInPathField(FolderDialog &dialog, const QString &text)
{
    QTest::keyClick(&dialog, Qt::Key_L, Qt::ControlModifier);
    QTRY_VERIFY(dialog.pathField()->hasFocus());
    // Ctrl+L selects what the field held, so typing replaces it.
    QTest::keyClicks(dialog.pathField(), text);
}

} // namespace DialogFixtures
