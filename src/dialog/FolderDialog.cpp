/*
 * Keeps three ways of naming one folder in step: a path field, a list of places and a tree. A pick
 * in the list or tree goes through showInField(), which records the exact path in m_fieldPath;
 * typing clears that path, so that the text itself is resolved. The tree is moved by reveal() and
 * continueReveal(), which may stop at a folder not read yet and go on when the model emits
 * folderRead. Opening and confirming look at the disk through DiskProbe, each against a timer, and
 * m_opening, m_checking and m_check decide whether the answer or the timer still counts.
 */
#include "FolderDialog.h"

#include "DiskProbe.h"
#include "FolderModel.h"
#include "FolderPath.h"
#include "FolderPlaces.h"
#include "FolderPlacesList.h"
#include "FolderSettings.h"
#include "errors/ErrorTexts.h"
#include "platform/NativeFile.h"

#include <QCheckBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QShortcut>
#include <QStringListModel>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

const char kTitle[] = "Rechercher un dossier";
const char kTreeName[] = "Dossiers";
const char kFieldLabel[] = "&Emplacement\u00a0:";
const char kFieldName[] = "Emplacement";
const char kPlacesName[] = "Raccourcis";
const char kShowHidden[] = "Afficher les dossiers &cach\u00e9s";
const char kNoAnswer[]
    = "Ce dossier ne r\u00e9pond pas\u00a0: le disque ou le partage est peut-\u00eatre "
      "d\u00e9connect\u00e9.";
const char kStartNoAnswer[]
    = "Le dernier dossier choisi ne r\u00e9pond pas\u00a0: le dossier personnel est "
      "affich\u00e9.";

// The slash counts on every system beside the native separator, so on Windows "C:/a" and "C:\a"
// are cut alike.
bool isSeparator(QChar c)
{
    return c == u'/' || c == QDir::separator();
}

// The folder holding `path`; empty at a root.
QString parentFolder(const QString &path)
{
    // Cleaning drops a trailing slash, so "/photos/2024/" and "/photos/2024" both give "/photos".
    const QString clean = QDir::cleanPath(QDir::fromNativeSeparators(path));
    const qsizetype cut = clean.lastIndexOf(u'/');
    // A slash still at the end after cleaning marks a root, and no slash at all a bare relative
    // name: neither has a parent to give.
    if (cut < 0 || cut + 1 == clean.size())
        return {};
    // "/photos" lies in "/", "C:/photos" in "C:/".
    return cut == 0 || clean.at(cut - 1) == u':' ? clean.left(cut + 1) : clean.left(cut);
}

// The nearest folder at or above `path` that still exists.
QString nearestFolder(QString path, const QString &fallback)
{
    path = QDir::fromNativeSeparators(path);
    // With only "/a" left of "/a/b/c", this tries "/a/b/c", "/a/b", then "/a". Each try may block
    // on a dead disk, so it belongs on a reading thread.
    while (!path.isEmpty()) {
        if (NativeFile::pathKind(path) == NativeFile::PathKind::Folder)
            return QDir::toNativeSeparators(path);
        const qsizetype cut = path.lastIndexOf(u'/');
        // Only the root is left above "/gone", so "/" is returned without another look at the
        // disk; text with no slash left gives the fallback.
        if (cut <= 0)
            return path == u'/' || cut == 0 ? QStringLiteral("/") : fallback;
        path.truncate(cut);
    }
    // Reached only when `path` came in empty, since the loop never shortens it to nothing.
    return fallback;
}

} // namespace

FolderDialog::FolderDialog(QWidget *parent, const QString &prompt, const QString &startFolder)
    : QDialog(parent)
    , m_home(NativeFile::homeFolder())
{
    setWindowTitle(QString::fromUtf8(kTitle));
    setModal(true);
    resize(640, 480);

    m_prompt = new QLabel(prompt, this);
    m_prompt->setWordWrap(true);

    auto *fieldLabel = new QLabel(QString::fromUtf8(kFieldLabel), this);
    m_field = new QLineEdit(this);
    m_field->setAccessibleName(QString::fromUtf8(kFieldName));
    fieldLabel->setBuddy(m_field);
    m_message = new QLabel(this);
    m_message->setAccessibleName(QString::fromUtf8(kFieldName));
    QPalette warning = m_message->palette();
    warning.setColor(QPalette::WindowText, QColor(0xb0, 0x10, 0x10));
    m_message->setPalette(warning);
    m_message->hide();

    // Each entry is the folder as typed plus a name and a separator, so the completer can match it
    // against the whole text of the field.
    m_completions = new QStringListModel(this);
    m_completer = new QCompleter(m_completions, this);
    m_completer->setCaseSensitivity(Qt::CaseInsensitive);
    m_completer->setCompletionMode(QCompleter::PopupCompletion);
    m_field->setCompleter(m_completer);
    // Return in the open list of completions, with none picked, confirms what
    // is typed, as it does with the list closed.
    m_completer->popup()->installEventFilter(this);

    m_places = new FolderPlacesList(m_home, kAnswerDeadlineMs, this);
    m_places->setAccessibleName(QString::fromUtf8(kPlacesName));
    m_places->setMaximumWidth(180);
    m_places->setIconSize(QSize(16, 16));

    m_model = new FolderModel(this);
    m_model->setShowHidden(FolderSettings::showHidden());
    m_tree = new QTreeView(this);
    m_tree->setModel(m_model);
    m_tree->setHeaderHidden(true);
    m_tree->setUniformRowHeights(true);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setDragEnabled(false);
    m_tree->setAccessibleName(QString::fromUtf8(kTreeName));
    m_tree->setAccessibleDescription(prompt);
    m_prompt->setBuddy(m_tree);

    m_hidden = new QCheckBox(QString::fromUtf8(kShowHidden), this);
    // Set before the toggled signal is connected below, so opening the dialog doesn't write the
    // setting back.
    m_hidden->setChecked(m_model->showsHidden());

    m_buttons = new QDialogButtonBox(this);
    m_ok = m_buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    m_cancel = m_buttons->addButton(QStringLiteral("Annuler"), QDialogButtonBox::RejectRole);
    m_ok->setAccessibleName(QStringLiteral("OK"));
    m_cancel->setAccessibleName(QStringLiteral("Annuler"));
    // Return confirms from anywhere in the dialog, the path field included.
    m_ok->setDefault(true);

    auto *fieldRow = new QGridLayout;
    fieldRow->addWidget(fieldLabel, 0, 0);
    fieldRow->addWidget(m_field, 0, 1);
    fieldRow->addWidget(m_message, 1, 1);
    auto *browsing = new QHBoxLayout;
    browsing->addWidget(m_places);
    browsing->addWidget(m_tree, 1);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_hidden);
    bottom->addStretch(1);
    bottom->addWidget(m_buttons);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_prompt);
    layout->addLayout(fieldRow);
    layout->addLayout(browsing, 1);
    layout->addLayout(bottom);

    setTabOrder(m_field, m_places);
    setTabOrder(m_places, m_tree);
    setTabOrder(m_tree, m_hidden);
    setTabOrder(m_hidden, m_ok);
    setTabOrder(m_ok, m_cancel);

    // The shortcuts of the GTK and KDE dialogs.
    auto *toField = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
    connect(toField, &QShortcut::activated, this, [this] {
        m_field->setFocus(Qt::ShortcutFocusReason);
        m_field->selectAll();
    });
    auto *toggleHidden = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), this);
    connect(toggleHidden, &QShortcut::activated, m_hidden, &QAbstractButton::toggle);

    connect(m_buttons, &QDialogButtonBox::accepted, this, &FolderDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) {
                // While the folder to open on is looked for, the view picks a
                // current row of its own on focus: not the user's choice.
                if (m_syncing || m_opening || !current.isValid())
                    return;
                // The tree reaching the folder the field already shows
                // leaves the field, and what is said under it, alone.
                const QString path = m_model->path(current);
                // After typing, m_fieldPath is empty and matches no row, so a move in the tree
                // then replaces the typed text.
                if (QDir::cleanPath(path) != QDir::cleanPath(QDir::fromNativeSeparators(m_fieldPath)))
                    showInField(path);
            });
    // setText() emits this signal too; m_syncing tells the dialog's own changes from typing, while
    // the OK button follows both.
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_ok->setEnabled(!text.isEmpty());
        if (!m_syncing)
            fieldEdited(text);
    });
    connect(m_places, &QListWidget::currentItemChanged, this, [this](QListWidgetItem *item) {
        if (m_syncing || !item)
            return;
        const QString path = item->data(Qt::UserRole).toString();
        // The user's choice wins over the folder still being looked for.
        m_opening = false;
        // The field goes first: when the tree then arrives at this path, its handler finds it
        // already shown and leaves it alone.
        showInField(path);
        reveal(path, false);
    });
    connect(m_hidden, &QCheckBox::toggled, this, [this](bool show) {
        m_model->setShowHidden(show);
        FolderSettings::setShowHidden(show);
        // Rows above the current one may have come or gone, so it is brought back into view.
        if (const QModelIndex current = m_tree->currentIndex(); current.isValid())
            m_tree->scrollTo(current);
        updateCompletions();
    });
    // The folder just read may be the one the reveal or the completions were waiting for.
    // continueReveal() does nothing when no target is left.
    connect(m_model, &FolderModel::folderRead, this, [this](const QString &path) {
        continueReveal();
        if (path == m_completionPrefix)
            updateCompletions();
    });

    m_places->fill();

    // Relative text starts from home until openedOn() says otherwise, and goes on doing so if the
    // user types before the start folder is found.
    m_start = m_home;
    const QString remembered = startFolder.isEmpty() ? FolderSettings::lastFolder() : startFolder;
    // Home needs no search. The empty second argument makes openedOn() expand it instead of
    // selecting it among its neighbours.
    if (remembered.isEmpty() || QDir::cleanPath(remembered) == QDir::cleanPath(m_home))
        openedOn(m_home, {});
    else
        openOn(remembered);
    m_tree->setFocus();
}

void FolderDialog::openOn(const QString &remembered)
{
    // Shown at once; the folder it stands for is looked for off this thread,
    // since the disk it was on may be gone or dead.
    showInField(remembered);
    // Cleared by whichever comes first: the answer, the deadline, typing, or a pick among the
    // places. Whatever comes later then finds it false and does nothing.
    m_opening = true;
    // A copy for the work below, which runs on another thread and must not touch the dialog.
    const QString home = m_home;
    DiskProbe::run(QStringLiteral("nearest:") + remembered, this,
                   [remembered, home] { return QVariant(nearestFolder(remembered, home)); },
                   [this, remembered](const QVariant &found) {
                       if (!m_opening)
                           return;
                       const QString folder = found.toString();
                       openedOn(folder.isEmpty() ? m_home : folder, remembered);
                   });
    QTimer::singleShot(kAnswerDeadlineMs, this, [this] {
        if (!m_opening)
            return;
        // The message has to come second, because openedOn() calls showInField(), which hides it.
        openedOn(m_home, {});
        showMessage(QString::fromUtf8(kStartNoAnswer));
    });
}

void FolderDialog::openedOn(const QString &folder, const QString &remembered)
{
    // Cleared before reveal() moves the tree, since the handler of the tree's current row ignores
    // moves while it is set.
    m_opening = false;
    // The folder chosen last is shown among its neighbours, selected, so that
    // Return or OK picks it again and a sibling is one move away; a folder
    // found instead (it went away) is opened to show what it holds.
    const QString parent = parentFolder(folder);
    const bool amongNeighbours = !parent.isEmpty() && !remembered.isEmpty()
                                 && QDir::cleanPath(QDir::fromNativeSeparators(folder))
                                        == QDir::cleanPath(QDir::fromNativeSeparators(remembered));
    // If "/photos/2024" was remembered and is still there, relative text starts in "/photos", so
    // "2023" names its neighbour. If only "/photos" was found, that folder is the start itself.
    m_start = amongNeighbours ? QDir::toNativeSeparators(parent) : folder;
    showInField(folder);
    reveal(folder, false, !amongNeighbours);
}

QListWidget *FolderDialog::placesList() const
{
    // Defined here and not in the header, which only forward-declares FolderPlacesList: turning it
    // into a QListWidget needs the full class.
    return m_places;
}

void FolderDialog::showInField(const QString &path)
{
    // setText() emits textChanged before it returns; without the guard, fieldEdited() would clear
    // the path stored on the next line.
    QScopedValueRollback guard(m_syncing, true);
    // The exact path is kept beside the text shown for it. accept() and selectedFolder() prefer it
    // as long as the field still shows that text.
    m_fieldPath = QDir::toNativeSeparators(path);
    m_field->setText(FolderPath::shown(path));
    m_message->hide();
}

void FolderDialog::fieldEdited(const QString &text)
{
    // Typing wins over the search for the start folder, and the text no longer stands for a path
    // picked elsewhere.
    m_opening = false;
    m_fieldPath.clear();
    m_message->hide();
    if (text.isEmpty())
        return;
    // The tree follows to the deepest folder the text names so far.
    reveal(FolderPath::expand(text, m_home, m_start), true);
    updateCompletions();
}

void FolderDialog::updateCompletions()
{
    const QString text = m_field->text();
    qsizetype cut = text.size();
    // For "/home/a/Do" this stops at 8: "/home/a/" is the folder to list and "Do" the start of a
    // name.
    while (cut > 0 && !isSeparator(text.at(cut - 1)))
        --cut;
    if (cut == 0) {
        // With no separator typed there is nothing to list, and an empty prefix matches no folder
        // read later.
        m_completionPrefix.clear();
        m_completions->setStringList({});
        return;
    }
    const QString typed = text.left(cut);
    m_completionPrefix = FolderPath::expand(typed, m_home, m_start);
    bool reached = false;
    const QModelIndex folder = m_model->locate(m_completionPrefix, &reached);
    // A folder on the way is unread, missing or not shown. The prefix is kept, so the list is made
    // once folderRead reports that very path.
    if (!reached) {
        m_completions->setStringList({});
        return;
    }
    // The reading only starts here; the folderRead handler calls this method again with the names
    // in place.
    if (!m_model->isRead(folder)) {
        m_model->fetchMore(folder);
        return;
    }
    // A dot typed right after the separator asks for hidden names even while the box is off.
    const bool withHidden = text.mid(cut).startsWith(u'.');
    QStringList candidates;
    const QString separator = QDir::separator();
    for (const QString &name : m_model->childNames(folder, withHidden))
        candidates.append(typed + name + separator);
    // Typing on inside one folder, from "/home/a/D" to "/home/a/Do", gives the same list, so the
    // completer's model isn't reset at each key.
    if (candidates == m_completions->stringList())
        return;
    m_completions->setStringList(candidates);
    // The names may arrive after the key press the completer acted on, so it is asked again here.
    // Nothing pops up right after a separator, where no name has been started.
    if (m_field->hasFocus() && cut < text.size()) {
        m_completer->setCompletionPrefix(text);
        m_completer->complete();
    }
}

void FolderDialog::reveal(const QString &path, bool fromField, bool openIt)
{
    // A new target replaces one still waiting for a folder to be read, so the last request wins.
    m_revealTarget = QDir::fromNativeSeparators(path);
    m_revealFromField = fromField;
    // Only a permission: continueReveal() also compares `fromField` with what it reached. A typed
    // "/home/a" is selected but left closed, a typed "/home/a/Do" without such a folder opens
    // "/home/a", and a place is opened once reached.
    m_revealOpens = openIt;
    continueReveal();
}

void FolderDialog::continueReveal()
{
    if (m_revealTarget.isEmpty())
        return;
    bool reached = false;
    const QModelIndex at = m_model->locate(m_revealTarget, &reached);
    // No root of the model matches the target, so no later reading could bring it nearer.
    if (!at.isValid()) {
        m_revealTarget.clear();
        return;
    }
    for (QModelIndex folder = at.parent(); folder.isValid(); folder = folder.parent())
        m_tree->expand(folder);
    // For "/home/a" with "/home" unread, locate() gives "/home". The target is kept, and
    // folderRead brings the walk back here to look for "a".
    if (!reached && !m_model->isRead(at)) {
        // The walk goes on once the folder is read.
        m_model->fetchMore(at);
        m_tree->expand(at);
        return;
    }
    // Either the target is reached, or the deepest folder found is read and shows no such child;
    // waiting longer would change nothing.
    m_revealTarget.clear();
    {
        // The selection handler writes the row's path into the field. After typing that would
        // overwrite the user's text, so it is silenced for walks that began there.
        QScopedValueRollback guard(m_syncing, m_revealFromField);
        m_tree->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect);
    }
    // Opened to show what lies inside: the folder the dialog starts on or
    // that a place names, and the folder a path being typed goes on into.
    if (reached != m_revealFromField && m_revealOpens)
        m_tree->expand(at);
    m_tree->scrollTo(at, QAbstractItemView::PositionAtCenter);
}

bool FolderDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_completer->popup() && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter)
            && !m_completer->popup()->currentIndex().isValid()) {
            // Returning true keeps the popup from handling the same key again. With a completion
            // picked, the event is passed on instead.
            m_completer->popup()->hide();
            accept();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void FolderDialog::showMessage(const QString &text)
{
    m_message->setText(text);
    m_message->show();
}

std::optional<QString> FolderDialog::selectedFolder() const
{
    const QString text = m_field->text();
    // A recorded path that is no longer a folder falls through, and its text is resolved like
    // typed text.
    if (!m_fieldPath.isEmpty() && text == FolderPath::shown(m_fieldPath)
        && NativeFile::pathKind(m_fieldPath) == NativeFile::PathKind::Folder)
        return m_fieldPath;
    const FolderPath::Resolution resolution = FolderPath::resolve(text, m_home, m_start);
    if (resolution.outcome != FolderPath::Resolution::Folder)
        return std::nullopt;
    return resolution.path;
}

void FolderDialog::accept()
{
    const QString text = m_field->text();
    // A second Return while a check is running is dropped, so one check at most is open at a time.
    if (text.isEmpty() || m_checking)
        return;
    m_checking = true;
    // An answer doesn't stop the timer of its check. If check 1 is answered at once and check 2
    // starts at 1900 ms, the timer of check 1 fires at 2000 ms, sees number 2 and leaves it alone.
    const quint64 check = ++m_check;
    const QString picked
        = !m_fieldPath.isEmpty() && text == FolderPath::shown(m_fieldPath) ? m_fieldPath : QString();
    const QString home = m_home;
    const QString start = m_start;
    // Runs on a reading thread, so it holds copies and not the dialog. Both ways out give the same
    // pair, outcome then path, which the callback takes apart.
    const auto look = [picked, text, home, start] {
        if (!picked.isEmpty() && NativeFile::pathKind(picked) == NativeFile::PathKind::Folder)
            return QVariant(QVariantList{int(FolderPath::Resolution::Folder), picked});
        const FolderPath::Resolution found = FolderPath::resolve(text, home, start);
        return QVariant(QVariantList{int(found.outcome), found.path});
    };
    // Runs with equal keys share one result, so the key carries the picked path, the text and the
    // start folder, all of which can change between checks.
    DiskProbe::run(QStringLiteral("confirm:") + picked + u'\n' + text + u'\n' + start, this, look,
                   [this, check](const QVariant &answer) {
                       if (check != m_check || !m_checking)
                           return;
                       m_checking = false;
                       const QVariantList found = answer.toList();
                       finishAccept(found.value(0).toInt(), found.value(1).toString());
                   });
    // Also the way out when the look threw, as DiskProbe then calls nothing back. Trying the same
    // text again joins a run still stuck, under a new check number.
    QTimer::singleShot(kAnswerDeadlineMs, this, [this, check] {
        if (check != m_check || !m_checking)
            return;
        m_checking = false;
        showMessage(QString::fromUtf8(kNoAnswer));
        m_field->setFocus();
    });
}

void FolderDialog::finishAccept(int outcome, const QString &path)
{
    if (outcome == FolderPath::Resolution::Folder) {
        m_chosen = path;
        // The base class is named because this class's own accept() would start another check.
        QDialog::accept();
        return;
    }
    showMessage(QString::fromUtf8(outcome == FolderPath::Resolution::NotAFolder
                                      ? ErrorTexts::kPathNotAFolder
                                      : ErrorTexts::kPathMissing));
    m_field->setFocus();
}

std::optional<QString> FolderDialog::chooseFolder(QWidget *parent, const QString &prompt)
{
    FolderDialog dialog(parent, prompt);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const std::optional<QString> folder = dialog.chosenFolder();
    // Reached only after OK, so cancelling leaves the remembered folder as it was.
    if (folder)
        FolderSettings::setLastFolder(*folder);
    return folder;
}
