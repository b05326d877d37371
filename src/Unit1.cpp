#include "Unit1.h"

#include "app/ErrorBox.h"
#include "app/FormTexts.h"
#include "errors/Exception.h"
#include "app/HelpPage.h"
#include "app/ImageWidget.h"
#include "app/SpeedButton.h"
#include "app/WindowDrag.h"
#include "column/ColumnView.h"
#include "column/PassProgress.h"
#include "column/PictureColumn.h"
#include "pixels/PixelStore.h"
#include "helpers/DecoderHelpers.h"
#include "platform/DesktopEntries.h"
#include "platform/Fonts.h"
#include "platform/Launcher.h"
#include "platform/Platform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QEvent>
#include <QMimeType>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <QtMath>

TForm1 *Form1 = nullptr;

namespace {

constexpr QColor kTeal(0x00, 0x80, 0x80);
constexpr int kClientWidth = 1188;
constexpr int kClientHeight = 729;
constexpr int kWideningMargin = 55;
constexpr int kSettleAfterMs = 1000;

QToolButton *makeSpeedButton(QWidget *parent, const QRect &geometry, const QString &glyph,
                             const QString &caption)
{
    auto *button = new SpeedButton(parent);
    button->setAutoRaise(true);
    button->setGeometry(geometry);
    button->setIcon(QIcon(glyph));
    button->setIconSize(QSize(24, 24));
    button->setText(caption);
    button->setToolButtonStyle(caption.isEmpty() ? Qt::ToolButtonIconOnly
                                                 : Qt::ToolButtonTextBesideIcon);
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

} // namespace

TForm1::TForm1(QWidget *owner, Platform *platform)
    : TForm1(WithoutDescription{}, owner, platform)
{
    buildFromDescription();
    // Said once, on the banner's line, by whichever decoding thread finds
    // that the sandboxed decoders can't start.
    const QPointer<TForm1> window(this);
    const auto tell = [window] {
        QMetaObject::invokeMethod(
            qApp,
            [window] {
                if (window)
                    window->progress()->showNotice(QString::fromUtf8(FormTexts::kDecodingInWindow));
            },
            Qt::QueuedConnection);
    };
    DecoderHelpers::setInWindowListener(tell);
    if (DecoderHelpers::decodingInWindow())
        tell();
}

TForm1::TForm1(WithoutDescription, QWidget *owner, Platform *platform)
    : QWidget(owner, Qt::Window)
    , m_ownedPlatform(platform ? nullptr : makeSystemPlatform())
    , m_platform(platform ? platform : m_ownedPlatform.get())
{
}

TForm1::~TForm1()
{
    DecoderHelpers::setInWindowListener({});
    FormDestroy();
}

void TForm1::buildFromDescription()
{
    installInterfaceFont();

    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint
                   | Qt::WindowContextHelpButtonHint);
    setWindowTitle(QString::fromUtf8(FormTexts::kCaption));
    setWindowIcon(QIcon(QStringLiteral(":/res/Lumivane.ico")));
    setFont(interfaceFont());
    QPalette teal = palette();
    teal.setColor(QPalette::Window, kTeal);
    setPalette(teal);
    setAutoFillBackground(true);
    setAcceptDrops(true);
    move(0, 0);
    resize(kClientWidth, kClientHeight);

    ScrollBox1 = new ColumnView(this);
    ScrollBox1->setGeometry(0, 78, kClientWidth, kClientHeight - 78);

    Image1 = new ImageWidget(this);
    Image1->setGeometry(0, 0, kClientWidth, 78);
    Image1->setAutoSize(true);
    Image1->setPixmap(QPixmap(QStringLiteral(":/res/banner.png")));
    m_drag = new WindowDrag(Image1, this);

    SBExplore = makeSpeedButton(this, QRect(325, 56, 96, 20), QStringLiteral(":/res/explore.png"),
                                QStringLiteral(" Exploration"));
    SBExplore->setFont(interfaceFont());
    SBAide = makeSpeedButton(this, QRect(330, 30, 25, 20), QStringLiteral(":/res/aide.png"),
                             QString());
    SpeedButton1 = makeSpeedButton(this, QRect(330, 0, 24, 24), QStringLiteral(":/res/fermer.png"),
                                   QString());
    SBExplore->setToolTip(QStringLiteral("Choisir un dossier d\u2019images"));
    SBAide->setToolTip(QStringLiteral("Aide"));
    SpeedButton1->setToolTip(QStringLiteral("Fermer"));
    SBExplore->setAccessibleName(QStringLiteral("Exploration"));
    SBAide->setAccessibleName(QStringLiteral("Aide"));
    SpeedButton1->setAccessibleName(QStringLiteral("Fermer"));

    // The buttons lie on the banner strip, so they must be painted after it.
    SBExplore->raise();
    SBAide->raise();
    SpeedButton1->raise();
    setTabOrder(SBExplore, SBAide);
    setTabOrder(SBAide, SpeedButton1);
    setTabOrder(SpeedButton1, ScrollBox1);

    connect(Image1, &ImageWidget::mousePressed, this,
            [this](Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint at) {
                guarded([&] { Image1MouseDown(button, shift, at.x(), at.y()); });
            });
    connect(ScrollBox1, &ColumnView::pictureClicked, this, [this](int index) {
        if (index < ListeImages.size())
            guarded([&] { ClicSurImage(ListeImages.at(index)); });
    });
    connect(SBExplore, &QToolButton::clicked, this, [this] { guarded([this] { SBExploreClick(); }); });
    connect(SBAide, &QToolButton::clicked, this, [this] { guarded([this] { SBAideClick(); }); });
    connect(SpeedButton1, &QToolButton::clicked, this,
            [this] { guarded([this] { SpeedButton1Click(); }); });

    // Escape gives up a listing, wherever the focus is in the window.
    m_cancelListing = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    m_cancelListing->setContext(Qt::WindowShortcut);
    m_cancelListing->setEnabled(false);
    connect(m_cancelListing, &QShortcut::activated, this, &TForm1::cancelListing);

    layOutAlignedComponents();
}

void TForm1::layOutAlignedComponents()
{
    if (!Image1 || !ScrollBox1)
        return;
    // The banner is aligned to the top at its picture's height; the column fills the rest.
    const int bannerHeight = Image1->height();
    Image1->setGeometry(0, 0, width(), bannerHeight);
    ScrollBox1->setGeometry(0, bannerHeight, width(), qMax(0, height() - bannerHeight));
}

bool TForm1::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate) {
        guarded([this] { FormActivate(); });
        // The width was fitted before the frame was known: its border too.
        if (const QScreen *on = screen()) {
            const int available = on->availableGeometry().width();
            if (available > 0 && outerWidth() > available)
                setOuterWidth(available);
        }
    }
    return QWidget::event(event);
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // Closing always closes: a listing stuck on a dead disk is left behind.
    cancelListing();
    QWidget::closeEvent(event);
}

void TForm1::setVisible(bool visible)
{
    // The designed width may pass a small or scaled screen: the window
    // starts no wider than the screen it opens on. Fitted before it is
    // shown: a resize once the window exists places its client area where
    // the frame was meant to go, and the title bar above the screen.
    if (visible && !isVisible() && ScrollBox1) {
        if (const QScreen *on = screen()) {
            const int available = on->availableGeometry().width();
            if (available > 0 && outerWidth() > available)
                setOuterWidth(available);
        }
    }
    QWidget::setVisible(visible);
}

void TForm1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Restoring a minimised window is a spontaneous show, not a new showing.
    if (event->spontaneous())
        return;
    guarded([this] { FormShow(); });
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layOutAlignedComponents();
}

int TForm1::outerWidth() const
{
    return frameGeometry().width();
}

int TForm1::outerHeight() const
{
    return frameGeometry().height();
}

void TForm1::setOuterWidth(int width)
{
    resize(qMax(1, width - (frameGeometry().width() - this->width())), height());
}

void TForm1::setOuterHeight(int height)
{
    resize(width(), qMax(1, height - (frameGeometry().height() - this->height())));
}

void TForm1::FormShow()
{
    RepDepart = m_platform->currentFolder();
}

void TForm1::FormActivate()
{
    setOuterHeight(m_platform->screenHeight());
}

void TForm1::Image1MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, int, int)
{
    // Any button moves the window, as a drag of its caption would. The
    // system's move loop ends only on the first button, so the others are
    // followed here until their own release.
    QWindow *handle = windowHandle();
    if (button == Qt::LeftButton && handle && handle->startSystemMove())
        return;
    if (m_drag)
        m_drag->begin(button, QCursor::pos());
}

void TForm1::SpeedButton1Click()
{
    close();
}

void TForm1::SBAideClick()
{
    HelpPage::open(this, *m_platform, RepDepart);
}

PassProgress *TForm1::progress()
{
    if (!m_progress)
        m_progress = new PassProgress(this);
    return m_progress;
}

void TForm1::AfficherImages()
{
    ViderImages();
    if (!ScrollBox1) {
        QMetaObject::invokeMethod(this, &TForm1::columnFinished, Qt::QueuedConnection);
        return;
    }
    progress();
    m_failures.begin();

    // Decoding runs on worker threads; the pictures arrive here in list order.
    m_column = new PictureColumn(ScrollBox1, ListeFichiers, this, m_pixels);
    m_pixels = m_column->store();
    connect(m_column, &PictureColumn::picturesAdded, this, [this](int first, int count) {
        // Behind the folder dialog the window neither lists nor widens: that
        // waits, like an error, for the user to keep this column or leave it.
        m_heldReports.report([this, first, count] {
            const ColumnModel *model = ScrollBox1->model();
            for (int index = first; index < first + count; ++index)
                ListeImages.append(ColumnPicture(model, index));
            // The margin counts picture pixels, like the picture: on a scaled
            // screen both become fewer widget units.
            widenFor(qCeil((model->widest() + kWideningMargin) / devicePixelRatioF() - 1e-6));
            followOpenedFile();
        });
    });
    connect(m_column, &PictureColumn::progressed, this, [this](int placed, int total) {
        // Behind a listing the line tells of the listing.
        if (!m_listing)
            m_progress->showProgress(placed, total);
    });
    // The keys that move through the column work at once.
    ScrollBox1->setFocus(Qt::OtherFocusReason);
    connect(m_column, &PictureColumn::finished, this, [this] {
        endColumnPass();
        // What a former folder's column left in the pool goes back to the
        // system, once this column's own frees have run.
        QTimer::singleShot(kSettleAfterMs, this, [store = m_pixels] { store->settle(); });
    });
    connect(m_column, &PictureColumn::failed, this,
            [this](int, const QString &message, const QString &details) {
                if (!m_failures.add({message, details}))
                    return;
                // Shown once the pass's signal has unwound: the box's own
                // loop places the pictures that come meanwhile.
                m_heldReports.report([this, pass = m_failures.pass()] {
                    QTimer::singleShot(0, this, [this, pass] { showFirstFailure(pass); });
                });
            });
    m_column->start();
    followListedFolder();
}

void TForm1::showFirstFailure(quint64 pass)
{
    if (pass == m_failures.pass())
        guarded([this] { m_failures.showFirst(); });
}

void TForm1::endColumnPass()
{
    if (m_progress && !m_listing)
        m_progress->finish(m_failures.count());
    emit columnFinished();
}

void TForm1::widenFor(int needed)
{
    // Never past the screen the window is on: the title bar, its buttons and
    // the scroll bar stay reachable; wider pictures scroll sideways.
    const QScreen *on = screen();
    const QRect available = on ? on->availableGeometry() : QRect();
    const int width = available.isValid() ? qMin(needed, available.width()) : needed;
    if (outerWidth() >= width)
        return;
    setOuterWidth(width);
    const QRect frame = frameGeometry();
    if (available.isValid() && frame.right() > available.right())
        move(pos() - QPoint(qMax(0, qMin(frame.right() - available.right(),
                                         frame.left() - available.left())),
                            0));
}

bool TForm1::isBuildingColumn() const
{
    return m_column && m_column->isRunning();
}

void TForm1::ClicSurImage(const ColumnPicture &sender)
{
    const qsizetype index = ListeImages.indexOf(sender);
    if (index < 0 || index >= ListeFichiers.size())
        return;
    const QString &path = ListeFichiers.at(index);
    if (m_platform->startPaintProgram(path))
        return;
    // The kind as the file's content says, as the editors were looked for.
    const QMimeType kind = DesktopEntries::pictureType(path);
    const QString suffix = kind.preferredSuffix().toUpper();
    // How a paint program comes back depends on the system.
    const char *text = Launcher::paintRemedy() == Launcher::PaintRemedy::RestoreMSPaint
                           ? FormTexts::kNoMSPaint
                           : FormTexts::kNoPaintProgram;
    m_platform->showMessage(this, QString::fromUtf8(text).arg(suffix.isEmpty() ? kind.name() : suffix,
                                                              kind.name()));
}

void TForm1::ViderImages()
{
    if (m_column) {
        const bool wasRunning = m_column->isRunning();
        m_column->cancel();
        // Deferred: this may run inside one of the column's own signals.
        m_column->deleteLater();
        m_column = nullptr;
        if (wasRunning)
            endColumnPass();
    }
    ListeImages.clear();
    m_openedFile.clear();
    if (ScrollBox1)
        ScrollBox1->clear();
}

void TForm1::FormDestroy()
{
    if (m_destroyed)
        return;
    m_destroyed = true;
    cancelListing();
    ViderImages();
    ListeFichiers.clear();
}
