#include "ImageScan.h"

QStringList listImageFiles(const QString &)
{
    return {};
}
