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

// Runs of digits compare by value whatever their length or leading zeros;
// everything else compares unit by unit. Digits sit together in the code
// table, so comparing a digit with a non-digit gives the same answer for any
// digit, which keeps this a consistent order.
int compareKeys(QStringView left, QStringView right)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < left.size() && j < right.size()) {
        const char16_t a = left[i].unicode();
        const char16_t b = right[j].unicode();
        if (isAsciiDigit(a) && isAsciiDigit(b)) {
            while (i < left.size() && left[i] == u'0')
                ++i;
            while (j < right.size() && right[j] == u'0')
                ++j;
            qsizetype endLeft = i;
            while (endLeft < left.size() && isAsciiDigit(left[endLeft].unicode()))
                ++endLeft;
            qsizetype endRight = j;
            while (endRight < right.size() && isAsciiDigit(right[endRight].unicode()))
                ++endRight;
            if (endLeft - i != endRight - j)
                return endLeft - i < endRight - j ? -1 : 1;
            for (; i < endLeft; ++i, ++j) {
                if (left[i] != right[j])
                    return left[i] < right[j] ? -1 : 1;
            }
            j = endRight;
            continue;
        }
        if (a != b)
            return a < b ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < left.size())
        return 1;
    if (j < right.size())
        return -1;
    return 0;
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
    if (const int order = compareKeys(left.key, right.key))
        return order < 0;
    // Names equal but for case, accents or leading zeros still get one fixed order.
    return left.name < right.name;
}

} // namespace

int compareNamesNaturally(const QString &left, const QString &right)
{
    if (const int order = compareKeys(sortKey(left), sortKey(right)))
        return order;
    return left.compare(right);
}

QStringList listImageFiles(const QString &folder)
{
    const std::optional<QStringList> names = NativeFile::entryNames(folder);
    if (!names)
        return {};

    std::vector<Entry> pictures;
    for (const QString &name : *names) {
        const int kind = kindOf(name);
        if (kind != kNotAPicture)
            pictures.push_back({kind, sortKey(name), name});
    }
    std::sort(pictures.begin(), pictures.end(), comesBefore);

    // A root folder already ends with its separator.
    const bool endsWithSeparator = folder.endsWith(u'/') || folder.endsWith(QDir::separator());
    const QString prefix = endsWithSeparator ? folder : folder + QDir::separator();
    QStringList paths;
    paths.reserve(qsizetype(pictures.size()));
    for (const Entry &picture : pictures)
        paths.append(prefix + picture.name);
    return paths;
}
