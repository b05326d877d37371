// Folders handed to the window from outside: the command line, the file
// manager's "Ouvrir avec", a drop. Each is opened as the Exploration opens a
// chosen folder.
#include "Unit1.h"

#include "app/ErrorBox.h"
#include "app/OpenedPath.h"
#include "column/ColumnView.h"
#include "dialog/FolderPath.h"
#include "errors/ErrorTexts.h"
#include "platform/NativeFile.h"
#include "platform/Platform.h"
#include "scan/FolderReading.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QMimeData>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

namespace {

// A path that hasn't answered by then is tried as a folder: its listing says
// that it doesn't answer, and Escape gives it up.
constexpr int kLookDeadlineMs = 2000;

// What `path` names, looked at on a reading thread while the window goes on
// answering: a dead mount never freezes it.
OpenedPath::Look lookAside(const QString &path)
{
    struct Answer
    {
        std::optional<OpenedPath::Look> look;
        QEventLoop *loop = nullptr;
    };
    const auto answer = std::make_shared<Answer>();
    const QString home = NativeFile::homeFolder();
    const QString base = NativeFile::currentFolder();
    folderReadingPool()->start([answer, path, home, base] {
        OpenedPath::Look look;
        try {
            look = OpenedPath::look(path, home, base);
        } catch (...) {
            look = {OpenedPath::Look::Folder, path, {}};
        }
        QMetaObject::invokeMethod(
            qApp,
            [answer, look] {
                answer->look = look;
                if (answer->loop)
                    answer->loop->quit();
            },
            Qt::QueuedConnection);
    });
    QEventLoop loop;
    answer->loop = &loop;
    QTimer::singleShot(kLookDeadlineMs, &loop, &QEventLoop::quit);
    loop.exec();
    answer->loop = nullptr;
    if (answer->look)
        return *answer->look;
    return {OpenedPath::Look::Folder, QDir::toNativeSeparators(FolderPath::expand(path, home, base)),
            {}};
}

// The local file or folder a drag carries, the first when it carries several.
std::optional<QString> droppedPath(const QMimeData *mime)
{
    if (!mime || !mime->hasUrls())
        return std::nullopt;
    for (const QUrl &url : mime->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            return url.toLocalFile();
    }
    return std::nullopt;
}

} // namespace

void TForm1::OuvrirChemin(const QString &path)
{
    // Nothing starts inside an Exploration: its dialog or listing is the user's.
    if (m_exploring || path.isEmpty())
        return;
    {
        const QScopedValueRollback busy(m_exploring, true);
        const OpenedPath::Look look = lookAside(path);
        // Closed meanwhile: nothing is left to open it in.
        if (!isVisible())
            return;
        const QString shown = QDir::toNativeSeparators(path);
        switch (look.kind) {
        case OpenedPath::Look::Missing:
            showError({QString::fromUtf8(ErrorTexts::kPathMissing), shown});
            return;
        case OpenedPath::Look::NotAFolder:
            showError({QString::fromUtf8(ErrorTexts::kPathNotAFolder), shown});
            return;
        case OpenedPath::Look::Folder:
        case OpenedPath::Look::File:
            break;
        }
        m_platform->rememberFolder(look.folder);
        showFolder(look.folder, look.file);
    }
    // Exploration pressed during the listing gave it up; it runs now.
    if (std::exchange(m_exploreAgain, false) && isVisible())
        SBExploreClick();
}

bool TForm1::showFolder(const QString &folder, const QString &file)
{
    m_listingFailure.reset();
    // The shown column's reports wait, as behind the dialog, until the new
    // listing takes its place.
    m_heldReports.hold();
    auto release = qScopeGuard([this] { m_heldReports.release(); });
    const std::optional<ImageListing> listed = listFolder(folder);
    if (!listed)
        return false;
    release.dismiss();
    m_heldReports.drop();
    ListeFichiers = listed->paths;
    reportListingFailure(folder, *listed);
    AfficherImages();
    m_openedFile = file;
    followOpenedFile();
    if (m_listingFailure) {
        m_heldReports.hold();
        const auto releaseAfter = qScopeGuard([this] { m_heldReports.release(); });
        showError(*std::exchange(m_listingFailure, std::nullopt));
    }
    return true;
}

void TForm1::followOpenedFile()
{
    if (m_openedFile.isEmpty() || !ScrollBox1)
        return;
    const qsizetype index = ListeFichiers.indexOf(m_openedFile);
    if (index < 0) {
        m_openedFile.clear();
        return;
    }
    const ColumnModel *model = ScrollBox1->model();
    if (index >= model->count())
        return;
    ScrollBox1->scrollToPicture(int(index));
    ScrollBox1->setCurrentIndex(int(index));
    // Until the pictures below fill the view, its top can't reach the top.
    if (ScrollBox1->offset() == model->at(int(index)).top)
        m_openedFile.clear();
}

void TForm1::dragEnterEvent(QDragEnterEvent *event)
{
    if (!m_exploring && droppedPath(event->mimeData()))
        event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent *event)
{
    const std::optional<QString> path = droppedPath(event->mimeData());
    if (!path || m_exploring)
        return;
    event->acceptProposedAction();
    // Opened once the drop has returned: the source isn't held while the
    // folder is listed.
    QTimer::singleShot(0, this, [this, opened = *path] { guarded([&] { OuvrirChemin(opened); }); });
}
