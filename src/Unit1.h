#pragma once

#include "column/ColumnModel.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "app/HeldReports.h"

#include <memory>

class ColumnView;
class ImageWidget;
class WindowDrag;
class PassProgress;
class PictureColumn;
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

    // The window's size including the frame the window manager draws.
    int outerWidth() const;
    int outerHeight() const;
    void setOuterWidth(int width);
    void setOuterHeight(int height);

    Platform &platform() const { return *m_platform; }

    // True while a column is being built.
    bool isBuildingColumn() const;

signals:
    // A pass over ListeFichiers ended: every picture placed, stopped by an
    // error, or cancelled by a new pass or the window closing.
    void columnFinished();

protected:
    bool event(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildFromDescription();
    void layOutAlignedComponents();
    void endColumnPass();
    // Widens the window to `needed` outer pixels, as far as its screen allows.
    void widenFor(int needed);

    WindowDrag *m_drag = nullptr;
    std::unique_ptr<Platform> m_ownedPlatform;
    Platform *m_platform = nullptr;
    bool m_destroyed = false;
    // The column being built or shown; it keeps the shown pictures' pixels.
    PictureColumn *m_column = nullptr;
    PassProgress *m_progress = nullptr;
    // The running pass's error waits while the folder dialog is open.
    HeldReports m_heldReports;
};

// The one main window, set while the event loop runs.
extern TForm1 *Form1;
