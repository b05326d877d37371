#include "ImageScan.h"

#include "platform/NativeFile.h"

#include <QDir>

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>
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
    // Every suffix is short and plain ASCII: compared lowered, unit by unit.
    const qsizetype dot = name.lastIndexOf(u'.');
    const qsizetype length = name.size() - dot - 1;
    if (dot < 0 || length < 3 || length > 4)
        return kNotAPicture;
    char lowered[4];
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t unit = name[dot + 1 + i].unicode();
        if (unit >= 0x80)
            return kNotAPicture;
        lowered[i] = char(unit >= u'A' && unit <= u'Z' ? unit + (u'a' - u'A') : unit);
    }
    const QLatin1StringView suffix(lowered, length);
    for (const Extension &extension : kExtensions) {
        if (suffix == extension.suffix)
            return extension.kind;
    }
    return kNotAPicture;
}

bool isAsciiDigit(char16_t unit)
{
    return unit >= u'0' && unit <= u'9';
}

bool isAscii(QStringView name)
{
    return std::all_of(name.cbegin(), name.cend(), [](QChar c) { return c.unicode() < 0x80; });
}

// What names are compared on, for names beyond ASCII: lower case, accents
// dropped.
QString foldedBeyondAscii(QStringView name)
{
    QString key = name.toString().normalized(QString::NormalizationForm_D);
    key.removeIf([](QChar c) {
        return c.category() == QChar::Mark_NonSpacing || c.category() == QChar::Mark_Enclosing;
    });
    return key.toCaseFolded();
}

// Appends the key of a folded name: each run of digits becomes a '0' mark,
// its length without leading zeros, then those digits. Runs then compare by
// value whatever their length or leading zeros, and a run against a letter
// compares as any digit would. `lower` lowers ASCII letters on the way,
// which is all the folding plain ASCII names need.
template<typename Key>
void appendKey(QStringView folded, bool lower, Key &key)
{
    const qsizetype size = folded.size();
    const char16_t *units = reinterpret_cast<const char16_t *>(folded.utf16());
    qsizetype i = 0;
    while (i < size) {
        const char16_t unit = units[i];
        if (!isAsciiDigit(unit)) {
            key.push_back(lower && unit >= u'A' && unit <= u'Z' ? char16_t(unit + (u'a' - u'A')) : unit);
            ++i;
            continue;
        }
        while (i < size && units[i] == u'0')
            ++i;
        qsizetype end = i;
        while (end < size && isAsciiDigit(units[end]))
            ++end;
        key.push_back(u'0');
        key.push_back(char16_t(qMin<qsizetype>(end - i, 0xFFFF)));
        for (; i < end; ++i)
            key.push_back(units[i]);
    }
}

// The folding of each Latin-1 unit alone, made once from the general
// folding; zero where a unit doesn't fold to one unit. Marks only ever
// follow their letter, so a name of such units folds unit by unit.
struct LatinFolding
{
    char16_t units[256] = {};
    LatinFolding()
    {
        for (char16_t unit = 0; unit < 256; ++unit) {
            const QString folded = foldedBeyondAscii(QStringView(&unit, 1));
            units[unit] = folded.size() == 1 ? folded.at(0).unicode() : 0;
        }
    }
};

// Folds `name` into `folded` when every unit of it is Latin-1.
bool foldLatin(QStringView name, std::u16string &folded)
{
    static const LatinFolding folding;
    folded.clear();
    for (const QChar c : name) {
        const char16_t unit = c.unicode();
        if (unit >= 256 || folding.units[unit] == 0)
            return false;
        folded.push_back(folding.units[unit]);
    }
    return true;
}

template<typename Key>
void appendNaturalKey(QStringView name, Key &key)
{
    if (isAscii(name)) {
        appendKey(name, true, key);
        return;
    }
    // Most names beyond ASCII are Latin-1 (accented Western letters): they
    // need no normalizing of the whole name.
    thread_local std::u16string latin;
    if (foldLatin(name, latin))
        appendKey(QStringView(latin), false, key);
    else
        appendKey(foldedBeyondAscii(name), false, key);
}

// QString as a key to append to.
struct StringKey
{
    QString &text;
    void push_back(char16_t unit) { text.append(QChar(unit)); }
};

// One picture of the listing. Its key lies in a buffer shared by all; its
// first units are copied beside it, so that most comparisons of a sort
// never reach the buffer.
struct Entry
{
    int kind;
    quint32 name;
    quint32 keyStart;
    quint32 keyLength;
    quint64 head[2];
};

constexpr qsizetype kHeadUnits = 8;

// The key's first units, four to a word, the first the highest; a shorter
// key is padded with zeros. Comparing heads as numbers orders keys as their
// units do: a zero unit only ever follows a digit mark, so no key that ends
// early is mistaken for one that goes on with a zero.
void fillHead(Entry &entry, const char16_t *key)
{
    for (qsizetype i = 0; i < kHeadUnits; ++i) {
        const quint64 unit = i < qsizetype(entry.keyLength) ? key[i] : 0;
        entry.head[i / 4] = entry.head[i / 4] << 16 | unit;
    }
}

// A big folder's sort, halved over two threads and merged: the listing
// thread has nothing else to do meanwhile.
template<typename Before>
void sortOnTwoCores(std::vector<Entry> &entries, const Before &before)
{
    constexpr size_t kWorthAThread = 16384;
    if (entries.size() < kWorthAThread || std::thread::hardware_concurrency() < 2) {
        std::sort(entries.begin(), entries.end(), before);
        return;
    }
    const auto middle = entries.begin() + std::ptrdiff_t(entries.size() / 2);
    std::thread firstHalf;
    try {
        firstHalf = std::thread([&] { std::sort(entries.begin(), middle, before); });
    } catch (const std::system_error &) {
        // No thread to be had: one sort does it all.
        std::sort(entries.begin(), entries.end(), before);
        return;
    }
    std::sort(middle, entries.end(), before);
    firstHalf.join();
    std::inplace_merge(entries.begin(), middle, entries.end(), before);
}

} // namespace

QString naturalSortKey(const QString &name)
{
    QString key;
    key.reserve(name.size() + 8);
    StringKey appender{key};
    appendNaturalKey(name, appender);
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
    // A root folder already ends with its separator.
    const bool endsWithSeparator = folder.endsWith(u'/') || folder.endsWith(QDir::separator());
    const QString prefix = endsWithSeparator ? folder : folder + QDir::separator();
    // Only pictures are made into strings, and each straight into its path.
    // Their keys are made as the names are read, while each name is at hand,
    // side by side in one buffer: a big folder's sort then compares plain
    // runs of units, with no allocation per name.
    std::vector<Entry> pictures;
    std::vector<char16_t> keys;
    NativeFile::EntryNames read = NativeFile::entryNames(
        folder,
        [&pictures, &keys](QStringView name) {
            const int kind = kindOf(name);
            if (kind == kNotAPicture)
                return false;
            const size_t start = keys.size();
            appendNaturalKey(name, keys);
            Entry entry{kind, quint32(pictures.size()), quint32(start), quint32(keys.size() - start), {0, 0}};
            fillHead(entry, keys.data() + start);
            pictures.push_back(entry);
            return true;
        },
        prefix);
    ImageListing listing;
    listing.failure = read.failure;
    listing.opened = read.opened;
    QStringList &paths = read.names;
    Q_ASSERT(size_t(paths.size()) == pictures.size());

    const char16_t *const keyUnits = keys.data();
    const auto before = [keyUnits, &paths](const Entry &left, const Entry &right) {
        if (left.kind != right.kind)
            return left.kind < right.kind;
        if (left.head[0] != right.head[0])
            return left.head[0] < right.head[0];
        if (left.head[1] != right.head[1])
            return left.head[1] < right.head[1];
        const QStringView leftKey(keyUnits + left.keyStart, left.keyLength);
        const QStringView rightKey(keyUnits + right.keyStart, right.keyLength);
        if (const int order = leftKey.compare(rightKey))
            return order < 0;
        // Names equal but for case, accents or leading zeros still get one
        // fixed order; their paths share the folder, so the paths order them.
        return paths.at(left.name) < paths.at(right.name);
    };
    sortOnTwoCores(pictures, before);

    // The paths put in that order where they are, cycle by cycle.
    std::vector<bool> placed(pictures.size(), false);
    for (size_t start = 0; start < pictures.size(); ++start) {
        if (placed[start])
            continue;
        QString first = std::move(paths[qsizetype(start)]);
        size_t at = start;
        for (;;) {
            placed[at] = true;
            const size_t from = pictures[at].name;
            if (from == start) {
                paths[qsizetype(at)] = std::move(first);
                break;
            }
            paths[qsizetype(at)] = std::move(paths[qsizetype(from)]);
            at = from;
        }
    }
    listing.paths = std::move(paths);
    return listing;
}
