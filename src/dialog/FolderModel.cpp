/*
 * Serves the file system's folders to Qt's views as a tree of nodes, reading a folder's children
 * only when asked. Each node owns all its children and lists apart the ones shown, whose order
 * gives the rows, so refreshShown() has to run whenever the children or the hidden setting change.
 * fetchMore() reads through DiskProbe, insertRead() puts the answer in the tree and emits
 * folderRead, and a caller that locate() stopped halfway can then go on. The reading thread gets a
 * path and gives back a list; it doesn't touch the nodes.
 */
#include "FolderModel.h"

#include "DiskProbe.h"
#include "platform/NativeFile.h"
#include "scan/ImageScan.h"

#include <QDir>
#include <QFileIconProvider>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Low halves of real surrogate pairs fall in this range too, so displayText() also looks at the
// unit before.
bool carriesByte(QChar c)
{
    return c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF;
}

// The sub-folders of `path`, in the order people expect.
QList<NativeFile::FolderEntry> readFolder(const QString &path)
{
    // A folder that can't be read gives an empty list, and so ends up in the tree as one without
    // sub-folders.
    const QList<NativeFile::FolderEntry> found = NativeFile::subFolders(path).value_or(
        QList<NativeFile::FolderEntry>());
    // Keys made once, not at every comparison: folders may hold thousands.
    std::vector<std::pair<QString, qsizetype>> keyed;
    keyed.reserve(std::size_t(found.size()));
    for (qsizetype i = 0; i < found.size(); ++i)
        keyed.emplace_back(naturalSortKey(found.at(i).name), i);
    // Names with equal keys are compared as they are, because std::sort alone would leave their
    // order open.
    std::sort(keyed.begin(), keyed.end(), [&found](const auto &left, const auto &right) {
        if (const int order = left.first.compare(right.first))
            return order < 0;
        return found.at(left.second).name < found.at(right.second).name;
    });
    QList<NativeFile::FolderEntry> entries;
    entries.reserve(found.size());
    for (const auto &[key, index] : keyed)
        entries.append(found.at(index));
    return entries;
}

QString childPath(const QString &folder, const QString &name)
{
    // A root already ends in a slash: "/" and "home" give "/home", not "//home".
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

} // namespace

// `all` owns the children and `visible` points into it. `row` is the place in the parent's
// `visible` and means nothing while `shown` is false. Nodes are held by pointer and keep their
// address, which model indexes carry.
struct FolderModel::Node
{
    QString name;
    QString path;
    bool hidden = false;
    bool shown = true;
    // Goes forward only, so a folder is read at most once in the life of the model.
    enum class State { Unread, Reading, Read } state = State::Unread;
    Node *parent = nullptr;
    int row = 0;
    std::vector<std::unique_ptr<Node>> all;
    std::vector<Node *> visible;
};

FolderModel::FolderModel(QObject *parent)
    : QAbstractItemModel(parent)
    , m_root(std::make_unique<Node>())
    , m_folderIcon(QFileIconProvider().icon(QAbstractFileIconProvider::Folder))
{
    // The roots of the file system: "/" alone on Unix, every drive on Windows.
    m_root->state = Node::State::Read;
    for (const QFileInfo &drive : QDir::drives()) {
        auto node = std::make_unique<Node>();
        // The root paths end in a slash, which locate() counts on when it cuts them.
        node->path = drive.absoluteFilePath();
        node->name = QDir::toNativeSeparators(node->path);
        node->parent = m_root.get();
        m_root->all.push_back(std::move(node));
    }
    refreshShown(m_root.get());
}

FolderModel::~FolderModel() = default;

FolderModel::Node *FolderModel::nodeOf(const QModelIndex &index) const
{
    // Qt uses the invalid index for the top of the tree, which here is the unnamed node above the
    // drives.
    return index.isValid() ? static_cast<Node *>(index.internalPointer()) : m_root.get();
}

QModelIndex FolderModel::indexOf(const Node *node) const
{
    if (!node || node == m_root.get())
        return {};
    // A folder that is itself shown still has no index while a folder above it is hidden, so the
    // whole way up is checked.
    for (const Node *up = node; up != m_root.get(); up = up->parent) {
        if (!up->shown)
            return {};
    }
    return createIndex(node->row, 0, const_cast<Node *>(node));
}

QModelIndex FolderModel::index(int row, int column, const QModelIndex &parent) const
{
    const Node *folder = nodeOf(parent);
    if (column != 0 || row < 0 || row >= int(folder->visible.size()))
        return {};
    return createIndex(row, 0, folder->visible[size_t(row)]);
}

QModelIndex FolderModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    return indexOf(nodeOf(child)->parent);
}

int FolderModel::rowCount(const QModelIndex &parent) const
{
    if (parent.column() > 0)
        return 0;
    return int(nodeOf(parent)->visible.size());
}

int FolderModel::columnCount(const QModelIndex &) const
{
    return 1;
}

QVariant FolderModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const Node *node = nodeOf(index);
    switch (role) {
    case Qt::DisplayRole:
        return displayText(node->name);
    case Qt::DecorationRole:
        return m_folderIcon;
    case Qt::ToolTipRole:
        return displayText(QDir::toNativeSeparators(node->path));
    case PathRole:
        return node->path;
    default:
        return {};
    }
}

bool FolderModel::hasChildren(const QModelIndex &parent) const
{
    const Node *folder = nodeOf(parent);
    // A folder not read yet may hold folders; reading it settles the question.
    return folder->state != Node::State::Read || !folder->visible.empty();
}

bool FolderModel::canFetchMore(const QModelIndex &parent) const
{
    // False while a read is under way as well, so a view doesn't ask twice.
    return nodeOf(parent)->state == Node::State::Unread;
}

void FolderModel::fetchMore(const QModelIndex &parent)
{
    Node *folder = nodeOf(parent);
    if (folder->state != Node::State::Unread)
        return;
    folder->state = Node::State::Reading;
    const QString path = folder->path;
    // Nodes live as long as the model, which is the context of the answer.
    DiskProbe::run(QStringLiteral("sub-folders:") + path, this,
                   [path] { return QVariant::fromValue(readFolder(path)); },
                   [this, folder](const QVariant &read) {
        std::vector<std::unique_ptr<Node>> children;
        for (const NativeFile::FolderEntry &entry : read.value<QList<NativeFile::FolderEntry>>()) {
            auto node = std::make_unique<Node>();
            node->name = entry.name;
            node->path = childPath(folder->path, entry.name);
            node->hidden = entry.hidden;
            node->parent = folder;
            children.push_back(std::move(node));
        }
        insertRead(folder, std::move(children));
    });
}

void FolderModel::insertRead(Node *folder, std::vector<std::unique_ptr<Node>> children)
{
    folder->all = std::move(children);
    int shown = 0;
    // The rows are counted ahead because beginInsertRows() must be told the range while rowCount()
    // still gives the old number. With five children, two of them hidden and not shown, that is
    // rows 0 to 2.
    for (const auto &child : folder->all)
        shown += (m_showHidden || !child->hidden) ? 1 : 0;
    const QModelIndex parent = indexOf(folder);
    // The folder may have been hidden while it was being read. Its children are then stored
    // without a word to the views, and setShowHidden() brings them in later.
    const bool inView = folder == m_root.get() || parent.isValid();
    if (shown > 0 && inView)
        beginInsertRows(parent, 0, shown - 1);
    folder->state = Node::State::Read;
    refreshShown(folder);
    if (shown > 0 && inView) {
        endInsertRows();
    } else if (inView) {
        // No folders inside after all: the view drops the expander.
        emit layoutAboutToBeChanged({QPersistentModelIndex(parent)});
        emit layoutChanged({QPersistentModelIndex(parent)});
    }
    // Comes last, since listeners call locate() and select rows at once and need the new ones in
    // place.
    emit folderRead(folder->path);
}

void FolderModel::refreshShown(Node *folder)
{
    // Rebuilds rows without telling the views, so callers have to announce the change around it.
    folder->visible.clear();
    for (const auto &child : folder->all) {
        child->shown = m_showHidden || !child->hidden;
        if (child->shown) {
            child->row = int(folder->visible.size());
            folder->visible.push_back(child.get());
        }
    }
}

void FolderModel::setShowHidden(bool show)
{
    if (show == m_showHidden)
        return;
    // Rows come and go all over the tree, so this is announced as one layout change. The nodes
    // behind the views' persistent indexes are noted first, as the old row numbers stop being
    // right.
    emit layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    std::vector<Node *> nodes;
    nodes.reserve(size_t(before.size()));
    for (const QModelIndex &index : before)
        nodes.push_back(nodeOf(index));

    m_showHidden = show;
    std::vector<Node *> pending{m_root.get()};
    while (!pending.empty()) {
        Node *folder = pending.back();
        pending.pop_back();
        refreshShown(folder);
        // Hidden children are walked too, so the flags and rows below them are right when they
        // appear.
        for (const auto &child : folder->all)
            pending.push_back(child.get());
    }

    QModelIndexList after;
    after.reserve(before.size());
    // A node now hidden gets an invalid index, which drops it from selection and expansion. One
    // after a hidden neighbour that appears moves from row 1 to row 2, say.
    for (const Node *node : nodes)
        after.append(indexOf(node));
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

Qt::ItemFlags FolderModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QString FolderModel::path(const QModelIndex &index) const
{
    return index.isValid() ? nodeOf(index)->path : QString();
}

QString FolderModel::fileName(const QModelIndex &index) const
{
    return index.isValid() ? displayText(nodeOf(index)->name) : QString();
}

bool FolderModel::isRead(const QModelIndex &index) const
{
    return nodeOf(index)->state == Node::State::Read;
}

QStringList FolderModel::childNames(const QModelIndex &folder, bool withHidden) const
{
    QStringList names;
    for (const auto &child : nodeOf(folder)->all) {
        // A folder not read yet gives an empty list, so callers check isRead() first.
        if (withHidden || child->shown)
            names.append(displayText(child->name));
    }
    return names;
}

QModelIndex FolderModel::locate(const QString &path, bool *reached) const
{
    *reached = false;
    const QString wanted = QDir::fromNativeSeparators(path);
    const Node *folder = nullptr;
    for (const auto &root : m_root->all) {
        // The second test lets "C:" find "C:/". Only the root is matched without regard to case;
        // names below it must match exactly.
        if (wanted.startsWith(root->path, Qt::CaseInsensitive)
            || wanted.compare(root->path.chopped(1), Qt::CaseInsensitive) == 0) {
            folder = root.get();
            break;
        }
    }
    if (!folder)
        return {};
    // Empty parts are skipped, so "/home//a/" is walked as "home", "a".
    const QStringList parts = wanted.mid(folder->path.size()).split(u'/', Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        // Stops at the unread folder and returns it, so the caller can fetch it and ask again.
        if (folder->state != Node::State::Read)
            return indexOf(folder);
        const Node *next = nullptr;
        for (const auto &child : folder->all) {
            if (child->name == part) {
                next = child.get();
                break;
            }
        }
        // A name typed as shown stands for the one folder that shows that way.
        if (!next && part.contains(QChar(kReplacement))) {
            for (const auto &child : folder->all) {
                if (displayText(child->name) != part)
                    continue;
                // Two folders show the same text, so neither is picked and the walk ends at their
                // parent.
                if (next)
                    return indexOf(folder);
                next = child.get();
            }
        }
        // A hidden folder stops the walk like a missing one, since it has no row to return.
        if (!next || !next->shown)
            return indexOf(folder);
        folder = next;
    }
    *reached = true;
    return indexOf(folder);
}

QString FolderModel::displayText(const QString &text)
{
    // Most names carry no such unit and are returned without the copy being changed.
    if (std::none_of(text.cbegin(), text.cend(), carriesByte))
        return text;
    QString shown = text;
    // A real surrogate pair never has its low half in U+DC80..U+DCFF without
    // a high half before it; only the lone ones carry bytes.
    for (qsizetype i = 0; i < shown.size(); ++i) {
        // "caf" followed by a lone U+DCE9 shows the replacement sign at its end, while U+DC80
        // after the high half U+D83D is a real character and stays.
        if (carriesByte(shown.at(i)) && !(i > 0 && shown.at(i - 1).isHighSurrogate()))
            shown[i] = QChar(kReplacement);
    }
    return shown;
}
