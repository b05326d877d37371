#include "ImageScan.h"

#include "platform/NativeFile.h"

#include <QDir>

#include <algorithm>
#include <vector>

namespace {

// Kinds in listing order; the longer spellings join the kind they belong to.
struct Extension
{
    QLatin1StringView suffix;
    int kind;
};
constexpr Extension kExtensions[] = {
    {QLatin1StringView("bmp"), 0},  {QLatin1StringView("jpg"), 1}, {QLatin1StringView("jpeg"), 1},
    {QLatin1StringView("gif"), 2},  {QLatin1StringView("png"), 3}, {QLatin1StringView("tif"), 4},
    {QLatin1StringView("tiff"), 4}, {QLatin1StringView("ico"), 5},
};
constexpr int kNotAPicture = -1;

int kindOf(QStringView name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return kNotAPicture;
    const QStringView suffix = name.mid(dot + 1);
    for (const Extension &extension : kExtensions) {
        if (suffix.compare(extension.suffix, Qt::CaseInsensitive) == 0)
            return extension.kind;
    }
    return kNotAPicture;
}

bool isAsciiDigit(char16_t unit)
{
    return unit >= u'0' && unit <= u'9';
}

// What names are compared on: lower case, accents dropped. Most names are
// plain ASCII, which skips the costly Unicode decomposition.
QString sortKey(const QString &name)
{
    const bool ascii = std::all_of(name.cbegin(), name.cend(),
                                   [](QChar c) { return c.unicode() < 0x80; });
    if (ascii)
        return name.toLower();
    QString key = name.normalized(QString::NormalizationForm_D);
    key.removeIf([](QChar c) {
        return c.category() == QChar::Mark_NonSpacing || c.category() == QChar::Mark_Enclosing;
    });
    return key.toCaseFolded();
}

struct Entry
{
    int kind = kNotAPicture;
    QString key;
    QString name;
};

bool comesBefore(const Entry &left, const Entry &right)
{
    if (left.kind != right.kind)
        return left.kind < right.kind;
    if (const int order = left.key.compare(right.key))
        return order < 0;
    // Names equal but for case, accents or leading zeros still get one fixed order.
    return left.name < right.name;
}

} // namespace

// The key that names are compared on, unit by unit. Each run of digits
// becomes a '0' mark, its length without leading zeros, then those digits:
// runs then compare by value whatever their length or leading zeros, and a
// run against a letter compares as any digit would. Built once per name, so
// sorting a big folder costs plain string comparisons.
QString naturalSortKey(const QString &name)
{
    const QString folded = sortKey(name);
    QString key;
    key.reserve(folded.size() + 8);
    qsizetype i = 0;
    while (i < folded.size()) {
        if (!isAsciiDigit(folded[i].unicode())) {
            key.append(folded[i++]);
            continue;
        }
        while (i < folded.size() && folded[i] == u'0')
            ++i;
        qsizetype end = i;
        while (end < folded.size() && isAsciiDigit(folded[end].unicode()))
            ++end;
        key.append(u'0');
        key.append(QChar(char16_t(qMin<qsizetype>(end - i, 0xFFFF))));
        key.append(QStringView(folded).mid(i, end - i));
        i = end;
    }
    return key;
}

int compareNamesNaturally(const QString &left, const QString &right)
{
    if (const int order = naturalSortKey(left).compare(naturalSortKey(right)))
        return order;
    return left.compare(right);
}

QStringList listImageFiles(const QString &folder)
{
    return listImages(folder).paths;
}

ImageListing listImages(const QString &folder)
{
    const NativeFile::EntryNames read = NativeFile::entryNames(folder);
    ImageListing listing;
    listing.failure = read.failure;
    listing.opened = read.opened;

    std::vector<Entry> pictures;
    for (const QString &name : read.names) {
        const int kind = kindOf(name);
        if (kind != kNotAPicture)
            pictures.push_back({kind, naturalSortKey(name), name});
    }
    std::sort(pictures.begin(), pictures.end(), comesBefore);

    // A root folder already ends with its separator.
    const bool endsWithSeparator = folder.endsWith(u'/') || folder.endsWith(QDir::separator());
    const QString prefix = endsWithSeparator ? folder : folder + QDir::separator();
    listing.paths.reserve(qsizetype(pictures.size()));
    for (const Entry &picture : pictures)
        listing.paths.append(prefix + picture.name);
    return listing;
}
