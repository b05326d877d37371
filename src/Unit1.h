#pragma once

#include "column/ColumnModel.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "app/ErrorBox.h"
#include "app/HeldReports.h"
#include "app/PassFailures.h"

#include <memory>
#include <optional>

class ColumnView;
class FolderListing;
class QShortcut;
struct ImageListing;
class ImageWidget;
class WindowDrag;
class PassProgress;
class PictureColumn;
class PixelStore;
class Platform;
class QToolButton;

// The program's only window: the banner with its three buttons, and the
// scrolling column of pictures below it.
class TForm1 : public QWidget
{
    Q_OBJECT

public:
    // Builds the window from its form description. Without a platform the
    // real system is used.
    explicit TForm1(QWidget *owner, Platform *platform = nullptr);

    // A bare window: none of the described components, only the shared state.
    struct WithoutDescription {};
    TForm1(WithoutDescription, QWidget *owner, Platform *platform = nullptr);

    ~TForm1() override;

    // Components of the form description, owned by the window.
    ColumnView *ScrollBox1 = nullptr;
    QToolButton *SBExplore = nullptr;
    QToolButton *SBAide = nullptr;
    ImageWidget *Image1 = nullptr;
    QToolButton *SpeedButton1 = nullptr;

    // Full paths of the listed image files, in listing order.
    QStringList ListeFichiers;
    // The column's pictures; entry i shows entry i of ListeFichiers.
    QList<ColumnPicture> ListeImages;
    // The folder the program was started from, kept as full Unicode text.
    QString RepDepart;

    // Event handlers.
    void FormActivate();
    void FormShow();
    void FormDestroy();
    void Image1MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void SBExploreClick();
    void SBAideClick();
    void SpeedButton1Click();
    void ClicSurImage(const ColumnPicture &sender);

    // Releases every picture of the column.
    void ViderImages();
    // Asks for a folder and lists its pictures; false when the user cancelled.
    bool ChercherImages();
    // Builds the picture column from ListeFichiers.
    void AfficherImages();
    // Opens a folder handed from outside (command line, "Ouvrir avec", a
    // drop) as if it had been chosen in the folder dialog; a file opens its
    // folder, scrolled to it. A path that names neither gets the dialog's
    // message in a box, and the window stays as it was.
    void OuvrirChemin(const QString &path);

    // The window's size including the frame the window manager draws.
    int outerWidth() const;
    int outerHeight() const;
    void setOuterWidth(int width);
    void setOuterHeight(int height);

    Platform &platform() const { return *m_platform; }

    void setVisible(bool visible) override;

    // True while a column is being built.
    bool isBuildingColumn() const;
    // True while the chosen folder is being listed.
    bool isListing() const { return m_listing != nullptr; }
    // Gives up the listing under way, if any: ChercherImages() then reports
    // a cancel. Escape does the same.
    void cancelListing();

signals:
    // A pass over ListeFichiers ended: every file placed or marked as
    // failed, or cancelled by a new pass or the window closing.
    void columnFinished();
    // The chosen folder's listing started on its reading thread.
    void listingStarted();

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void buildFromDescription();
    void layOutAlignedComponents();
    void endColumnPass();
    // Widens the window to `needed` outer pixels, as far as its screen allows.
    void widenFor(int needed);
    // Lists `folder` on a reading thread while the window goes on; nothing
    // when the listing was given up.
    std::optional<ImageListing> listFolder(const QString &folder);
    void reportListingFailure(const QString &folder, const ImageListing &listing);
    void showFirstFailure(quint64 pass);
    // Lists `folder` and shows its column, as the Exploration does with the
    // chosen one, then scrolls to `file` if given; false when the listing
    // was given up.
    bool showFolder(const QString &folder, const QString &file);
    // Scrolls to the picture waited for once it has joined the column.
    void followOpenedFile();
    // The new column follows the folder listFolder() last listed, if any.
    void followListedFolder();
    PassProgress *progress();

    WindowDrag *m_drag = nullptr;
    std::unique_ptr<Platform> m_ownedPlatform;
    Platform *m_platform = nullptr;
    bool m_destroyed = false;
    // The column being built or shown; it keeps the shown pictures' pixels.
    PictureColumn *m_column = nullptr;
    // The columns' pixel store, handed from one folder's column to the
    // next: memory the last folder's pictures gave back serves the next.
    std::shared_ptr<PixelStore> m_pixels;
    PassProgress *m_progress = nullptr;
    // The running pass's error waits while the folder dialog is open.
    HeldReports m_heldReports;
    PassFailures m_failures;
    // The listing under way, while ChercherImages() waits for it.
    FolderListing *m_listing = nullptr;
    QShortcut *m_cancelListing = nullptr;
    // An Exploration is under way: its dialog, listing or folder message.
    bool m_exploring = false;
    // Exploration was pressed during a listing: it runs again once that ends.
    bool m_exploreAgain = false;
    // What went wrong listing the folder, shown once its column has started.
    std::optional<ErrorText> m_listingFailure;
    // The file handed from outside, scrolled to once its picture is placed.
    QString m_openedFile;
    // The folder listed last, until its column follows it.
    QString m_listedFolder;
};

// The one main window, set while the event loop runs.
extern TForm1 *Form1;
