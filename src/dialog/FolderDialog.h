#pragma once

#include <QDialog>
#include <QPersistentModelIndex>
#include <QString>

#include <optional>

class QDialogButtonBox;
class QFileSystemModel;
class QLabel;
class QPushButton;
class QTreeView;

// Modal folder picker: a prompt above a tree of the file system's folders,
// with OK and Annuler. Nothing is selected at first, so OK waits for a choice.
// The tree is filled by the model's own background thread, so slow or
// unreadable folders never hold the dialog up.
class FolderDialog : public QDialog
{
    Q_OBJECT

public:
    FolderDialog(QWidget *parent, const QString &prompt);

    // The selected folder, with the system's separators; nothing when none is selected.
    std::optional<QString> selectedFolder() const;

    QLabel *promptLabel() const { return m_prompt; }
    QTreeView *treeView() const { return m_tree; }
    QFileSystemModel *model() const { return m_model; }
    QPushButton *okButton() const { return m_ok; }
    QPushButton *cancelButton() const { return m_cancel; }

    // Modal folder picker showing `prompt`; the chosen folder, or nothing on cancel.
    static std::optional<QString> chooseFolder(QWidget *parent, const QString &prompt);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void revealHome();
    void updateOkButton();

    QLabel *m_prompt = nullptr;
    QTreeView *m_tree = nullptr;
    QFileSystemModel *m_model = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
    QPushButton *m_ok = nullptr;
    QPushButton *m_cancel = nullptr;
    QPersistentModelIndex m_home;
    // The home folder is kept in view while the folders above it load, until
    // the user starts moving around.
    bool m_followHome = true;
};
