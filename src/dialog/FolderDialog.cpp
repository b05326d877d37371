#include "FolderDialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileSystemModel>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

const char kTitle[] = "Rechercher un dossier";
const char kTreeName[] = "Dossiers";

} // namespace

FolderDialog::FolderDialog(QWidget *parent, const QString &prompt)
    : QDialog(parent)
{
    setWindowTitle(QString::fromUtf8(kTitle));
    setModal(true);
    resize(400, 460);

    m_prompt = new QLabel(prompt, this);
    m_prompt->setWordWrap(true);

    m_model = new QFileSystemModel(this);
    // Folders only, as the system lists them; hidden ones stay out of the way
    // as they do in the file manager.
    m_model->setFilter(QDir::AllDirs | QDir::Drives | QDir::NoDotAndDotDot);
    m_model->setReadOnly(true);
    // The top of the model holds the file system's roots, so every folder is reachable.
    m_model->setRootPath(QString());

    m_tree = new QTreeView(this);
    m_tree->setModel(m_model);
    for (int column = 1; column < m_model->columnCount(); ++column)
        m_tree->hideColumn(column);
    m_tree->setHeaderHidden(true);
    m_tree->setSortingEnabled(true);
    m_tree->sortByColumn(0, Qt::AscendingOrder);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setDragEnabled(false);
    m_tree->setAccessibleName(QString::fromUtf8(kTreeName));
    m_tree->setAccessibleDescription(prompt);
    m_prompt->setBuddy(m_tree);

    m_buttons = new QDialogButtonBox(this);
    m_ok = m_buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    m_cancel = m_buttons->addButton(QStringLiteral("Annuler"), QDialogButtonBox::RejectRole);
    m_ok->setAccessibleName(QStringLiteral("OK"));
    m_cancel->setAccessibleName(QStringLiteral("Annuler"));
    // Return confirms from anywhere in the dialog, once a folder is chosen.
    m_ok->setDefault(true);
    m_ok->setEnabled(false);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_prompt);
    layout->addWidget(m_tree, 1);
    layout->addWidget(m_buttons);

    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { updateOkButton(); });

    // Rows above the home folder arrive from the model's thread and sorting
    // moves them; keep home in view until the user takes over.
    auto followHome = [this] {
        if (m_followHome && m_home.isValid())
            m_tree->scrollTo(m_home, QAbstractItemView::PositionAtCenter);
    };
    connect(m_model, &QFileSystemModel::directoryLoaded, this, followHome);
    connect(m_model, &QAbstractItemModel::layoutChanged, this, followHome);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, followHome);
    connect(m_tree->verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this] { m_followHome = false; });
    m_tree->installEventFilter(this);
    m_tree->viewport()->installEventFilter(this);

    revealHome();
    m_tree->setFocus();
}

void FolderDialog::revealHome()
{
    const QModelIndex home = m_model->index(QDir::homePath());
    if (!home.isValid())
        return;
    m_home = home;
    for (QModelIndex folder = home; folder.isValid(); folder = folder.parent())
        m_tree->expand(folder);
    // Keyboard moves start from home, but nothing is chosen yet.
    m_tree->selectionModel()->setCurrentIndex(home, QItemSelectionModel::NoUpdate);
    m_tree->scrollTo(home, QAbstractItemView::PositionAtCenter);
}

bool FolderDialog::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
        if (watched == m_tree || watched == m_tree->viewport())
            m_followHome = false;
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

void FolderDialog::updateOkButton()
{
    m_ok->setEnabled(m_tree->selectionModel()->hasSelection());
}

std::optional<QString> FolderDialog::selectedFolder() const
{
    const QModelIndexList rows = m_tree->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return std::nullopt;
    return QDir::toNativeSeparators(m_model->filePath(rows.first()));
}

std::optional<QString> FolderDialog::chooseFolder(QWidget *parent, const QString &prompt)
{
    FolderDialog dialog(parent, prompt);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.selectedFolder();
}
