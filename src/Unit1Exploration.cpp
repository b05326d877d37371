// The Exploration: choosing a folder and listing its pictures while the
// window goes on answering; the column then follows the folder.
#include "Unit1.h"

#include "app/ErrorBox.h"
#include "errors/ErrorTexts.h"
#include "app/FormTexts.h"
#include "column/ColumnView.h"
#include "column/FolderFollower.h"
#include "column/PassProgress.h"
#include "column/PictureColumn.h"
#include "platform/Platform.h"
#include "scan/FolderReading.h"

#include <QDir>
#include <QEventLoop>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QShortcut>

void TForm1::SBExploreClick()
{
    if (m_exploring) {
        // Nothing starts inside an Exploration, whatever the press came
        // from. A press while the folder is listed gives that listing up;
        // the new Exploration follows once it has unwound.
        if (m_listing) {
            m_exploreAgain = true;
            cancelListing();
        }
        return;
    }
    do {
        m_exploreAgain = false;
        const QScopedValueRollback busy(m_exploring, true);
        m_listingFailure.reset();
        if (!ChercherImages())
            continue;
        AfficherImages();
        if (m_listingFailure) {
            // The pass's own errors wait for this box.
            m_heldReports.hold();
            const auto release = qScopeGuard([this] { m_heldReports.release(); });
            showError(*std::exchange(m_listingFailure, std::nullopt));
        }
    } while (m_exploreAgain && isVisible());
    m_exploreAgain = false;
}

bool TForm1::ChercherImages()
{
    // The running pass goes on behind the dialog; what it places and its
    // error wait until the user either keeps it (Annuler) or leaves it for
    // another folder.
    m_heldReports.hold();
    // Unless the new listing takes the column's place, the column stays and
    // what waited is shown.
    auto release = qScopeGuard([this] { m_heldReports.release(); });
    const std::optional<QString> folder
        = m_platform->chooseFolder(this, QString::fromUtf8(FormTexts::kFolderPrompt));
    if (!folder)
        return false;
    const std::optional<ImageListing> listed = listFolder(*folder);
    if (!listed)
        return false;
    // What the left column reports is forgotten with it.
    release.dismiss();
    m_heldReports.drop();
    ListeFichiers = listed->paths;
    reportListingFailure(*folder, *listed);
    return true;
}

std::optional<ImageListing> TForm1::listFolder(const QString &folder)
{
    FolderListing listing;
    QEventLoop loop;
    connect(&listing, &FolderListing::finished, &loop, &QEventLoop::quit);
    connect(&listing, &FolderListing::cancelled, &loop, &QEventLoop::quit);
    connect(&listing, &FolderListing::slow, this, [this] { progress()->showReading(true); });
    m_listing = &listing;
    if (m_cancelListing)
        m_cancelListing->setEnabled(true);
    progress()->showReading(false);
    const auto done = qScopeGuard([this] {
        m_listing = nullptr;
        if (m_cancelListing)
            m_cancelListing->setEnabled(false);
        // The left column, still shown, says again where it stands.
        if (!isBuildingColumn())
            progress()->finish(m_failures.count());
    });
    listing.start(folder);
    emit listingStarted();
    // The window answers meanwhile: Escape, a close or a new Exploration
    // give the listing up; quitting ends this loop too.
    if (listing.isRunning())
        loop.exec();
    if (listing.isRunning() || !listing.isFinished())
        return std::nullopt;
    m_listedFolder = folder;
    return listing.result();
}

void TForm1::followListedFolder()
{
    const QString folder = std::exchange(m_listedFolder, QString());
    if (!m_column || folder.isEmpty())
        return;
    // The follower goes with its column, when another folder is chosen.
    new FolderFollower(m_column, folder);
    connect(m_column, &PictureColumn::relisted, this, [this, column = m_column] {
        if (column != m_column)
            return;
        ListeFichiers = column->paths();
        ListeImages.clear();
        const ColumnModel *model = ScrollBox1->model();
        for (int index = 0; index < model->count(); ++index)
            ListeImages.append(ColumnPicture(model, index));
    });
}

void TForm1::cancelListing()
{
    if (m_listing)
        m_listing->cancel();
}

void TForm1::reportListingFailure(const QString &folder, const ImageListing &listing)
{
    if (listing.failure.isNull())
        return;
    const QString shown = QDir::toNativeSeparators(folder);
    if (!listing.opened) {
        m_listingFailure = ErrorText{
            QString::fromUtf8(ErrorTexts::kFolderUnreadable).arg(shown, listing.failure),
            folderDetails(folder, listing.failure)};
    } else {
        m_listingFailure = ErrorText{
            QString::fromUtf8(ErrorTexts::kFolderCutShort).arg(shown, listing.failure),
            folderDetails(folder, listing.failure) + QLatin1Char('\n')
                + QString::fromUtf8(ErrorTexts::kFolderKept)};
    }
}
