/*
 * Writes the banner's single line of text. Progress, reading and failure messages pass through
 * showText, which joins the stored notice to them and reveals the label. The notice outlives each
 * message: when a pass ends without failures, finish falls back to it alone, or hides the label if
 * there is none.
 */
#include "PassProgress.h"

namespace {

const char kProgressTip[] = "Images affich\u00e9es / images trouv\u00e9es";
const char kReading[] = "Lecture du dossier\u2026";
const char kReadingSlow[]
    = "Lecture du dossier\u2026 pas de r\u00e9ponse depuis quelques secondes (\u00c9chap pour "
      "annuler)";
const char kReadingTip[] = "Le dossier choisi est en cours de lecture";
const char kNotShownOne[] = "1 fichier non affich\u00e9";
const char kNotShownMany[] = "%1 fichiers non affich\u00e9s";
const char kNotShownTip[] = "Fichiers qui n\u2019ont pas pu \u00eatre ouverts ou d\u00e9cod\u00e9s";

} // namespace

PassProgress::PassProgress(QWidget *window)
    : QLabel(window)
{
    setGeometry(kPlace);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // White on the window's teal reads well and keeps the banner's calm look.
    setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    setToolTip(QString::fromUtf8(kProgressTip));
    setAccessibleName(QStringLiteral("Progression"));
    hide();
}

void PassProgress::showText(const QString &text, const QString &toolTip)
{
    // setText replaces the whole line, so the notice is joined on at each call: 3 placed of 10
    // with notice N reads "3 / 10 — N".
    setText(m_notice.isEmpty() ? text : text + QStringLiteral(" \u2014 ") + m_notice);
    setToolTip(toolTip);
    // Raised only when it comes out of hiding, so frequent progress calls don't restack it.
    // isHidden tells whether the label itself was hidden, even while its window is not yet on
    // screen.
    if (isHidden()) {
        show();
        raise();
    }
}

void PassProgress::showProgress(int placed, int total)
{
    showText(QStringLiteral("%1 / %2").arg(placed).arg(total), QString::fromUtf8(kProgressTip));
}

void PassProgress::showReading(bool slow)
{
    showText(QString::fromUtf8(slow ? kReadingSlow : kReading), QString::fromUtf8(kReadingTip));
}

void PassProgress::showNotice(const QString &notice)
{
    m_notice = notice;
    if (isHidden() || text().isEmpty()) {
        setText(m_notice);
        setToolTip(m_notice);
        show();
        raise();
    } else {
        setText(text() + QStringLiteral(" \u2014 ") + m_notice);
    }
}

void PassProgress::finish(int failures)
{
    // Zero failures is also the default argument, so a plain finish() lands here.
    if (failures <= 0) {
        if (m_notice.isEmpty()) {
            hide();
        } else {
            setText(m_notice);
            setToolTip(m_notice);
        }
        return;
    }
    showText(failures == 1 ? QString::fromUtf8(kNotShownOne)
                           : QString::fromUtf8(kNotShownMany).arg(failures),
             QString::fromUtf8(kNotShownTip));
}
