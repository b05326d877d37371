#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <QString>

#include <memory>
#include <vector>

// The file system's folders as a tree, read from the names the system
// stores, so folders whose names are not valid UTF-8 are listed too and keep
// their exact bytes. Each folder is read once, on a worker thread, the first
// time the view asks for its content: a huge or slow folder never holds the
// interface up.
class FolderModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum Role { PathRole = Qt::UserRole + 1 };

    explicit FolderModel(QObject *parent = nullptr);
    ~FolderModel() override;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The folder's full path, exact bytes kept, '/' as separator.
    QString path(const QModelIndex &index) const;
    // The folder's name as shown: bytes that are not text show as U+FFFD.
    QString fileName(const QModelIndex &index) const;
    // True once the folder's content has been read (or failed to be).
    bool isRead(const QModelIndex &index) const;

    // The names, as shown, of the folders read inside `folder`; the hidden
    // ones too when `withHidden`, whether shown or not.
    QStringList childNames(const QModelIndex &folder, bool withHidden) const;

    // Walks `path` as far as the folders read so far and shown allow. The
    // deepest folder reached, and whether it is `path` itself.
    QModelIndex locate(const QString &path, bool *reached) const;

    // Folders whose names start with a dot are listed only when asked for.
    bool showsHidden() const { return m_showHidden; }
    void setShowHidden(bool show);

    // A name as shown to people: U+DC80..U+DCFF, which carry the bytes that
    // are not UTF-8, become U+FFFD.
    static QString displayText(const QString &text);

signals:
    // The content of the folder at `path` has been read.
    void folderRead(const QString &path);

private:
    struct Node;
    Node *nodeOf(const QModelIndex &index) const;
    QModelIndex indexOf(const Node *node) const;
    void insertRead(Node *node, std::vector<std::unique_ptr<Node>> children);
    void refreshShown(Node *node);

    std::unique_ptr<Node> m_root;
    bool m_showHidden = false;
    QIcon m_folderIcon;
};
