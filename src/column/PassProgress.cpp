#include "PassProgress.h"

PassProgress::PassProgress(QWidget *window)
    : QLabel(window)
{
    setGeometry(kPlace);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // White on the window's teal reads well and keeps the banner's calm look.
    setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    setToolTip(QStringLiteral("Images affich\u00e9es / images trouv\u00e9es"));
    setAccessibleName(QStringLiteral("Progression"));
    hide();
}

void PassProgress::showProgress(int placed, int total)
{
    setText(QStringLiteral("%1 / %2").arg(placed).arg(total));
    if (isHidden()) {
        show();
        raise();
    }
}

void PassProgress::finish()
{
    hide();
}
