#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class FolderModel;
class FolderPlacesList;
class QCheckBox;
class QCompleter;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStringListModel;
class QTreeView;

// Modal folder picker: a prompt, a path field, a short list of places beside
// a tree of the file system's folders, and OK and Annuler. It opens inside
// the home folder at first, then on the parent of the folder chosen last
// time, that folder selected, so that Return picks it again. It lists folders
// whatever the bytes of their names, and hides the hidden ones unless asked.
// Folders are read on worker threads, so slow or huge folders never hold it up.
class FolderDialog : public QDialog
{
    Q_OBJECT

public:
    // Opens with `startFolder` selected among its neighbours, or when it is
    // empty the folder chosen last.
    FolderDialog(QWidget *parent, const QString &prompt, const QString &startFolder = {});

    // The folder the path field names, with the system's separators and its
    // exact bytes; nothing while the field names no folder. It looks at the
    // disk on the calling thread: the dialog itself only does so on its
    // reading threads (see accept()).
    std::optional<QString> selectedFolder() const;
    // The folder confirmed with OK; nothing before.
    std::optional<QString> chosenFolder() const { return m_chosen; }
    // True while the folder to confirm is being looked at.
    bool isChecking() const { return m_checking; }
    // True while the folder to open on is being looked for.
    bool isOpening() const { return m_opening; }

    // How long the dialog waits for the disk before it says it doesn't answer.
    static constexpr int kAnswerDeadlineMs = 2000;

    QLabel *promptLabel() const { return m_prompt; }
    QLineEdit *pathField() const { return m_field; }
    QLabel *pathMessage() const { return m_message; }
    QListWidget *placesList() const;
    QTreeView *treeView() const { return m_tree; }
    FolderModel *model() const { return m_model; }
    QCheckBox *hiddenBox() const { return m_hidden; }
    QCompleter *completer() const { return m_completer; }
    QPushButton *okButton() const { return m_ok; }
    QPushButton *cancelButton() const { return m_cancel; }

    // Modal folder picker showing `prompt`; the chosen folder, or nothing on
    // cancel. The choice is remembered for the next time.
    static std::optional<QString> chooseFolder(QWidget *parent, const QString &prompt);

    // Confirms the folder the path field names, once a reading thread has
    // found it; with no such folder, or none answering in time, a short
    // message shows under the field and the dialog stays open.
    void accept() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void openOn(const QString &remembered);
    // `remembered`: the folder the dialog was asked to open on, if any.
    void openedOn(const QString &folder, const QString &remembered);
    void finishAccept(int outcome, const QString &path);
    // Selects `path` in the tree, reading the folders on the way; `openIt`
    // expands it too.
    void reveal(const QString &path, bool fromField, bool openIt = true);
    void continueReveal();
    void showInField(const QString &path);
    void fieldEdited(const QString &text);
    void updateCompletions();
    void showMessage(const QString &text);

    QLabel *m_prompt = nullptr;
    QLineEdit *m_field = nullptr;
    QLabel *m_message = nullptr;
    FolderPlacesList *m_places = nullptr;
    QTreeView *m_tree = nullptr;
    FolderModel *m_model = nullptr;
    QCheckBox *m_hidden = nullptr;
    QCompleter *m_completer = nullptr;
    QStringListModel *m_completions = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
    QPushButton *m_ok = nullptr;
    QPushButton *m_cancel = nullptr;

    QString m_home;
    // Relative paths typed in the field start here.
    QString m_start;
    // The exact path the field shows, when the tree or a place put it there.
    QString m_fieldPath;
    // The folder being opened down to, as its folders are read.
    QString m_revealTarget;
    bool m_revealFromField = false;
    bool m_revealOpens = true;
    // The folder whose sub-folders the completions offer, as typed.
    QString m_completionPrefix;
    // Set while the dialog itself changes the field or the selection.
    bool m_syncing = false;
    bool m_opening = false;
    bool m_checking = false;
    // Tells checks apart: a late answer to an earlier one is ignored.
    quint64 m_check = 0;
    std::optional<QString> m_chosen;
};
