/*
 * Reads desktop entry files and turns them into a list of raster image editors, and into the
 * argument list that opens a picture in one. The search walks the folders in order of precedence,
 * parses each file, drops entries that fail the type, menu, category or program tests, and returns
 * the rest with their ID and path filled in. Building a command is a separate step on such an
 * entry: the Exec text is cut into arguments first and field codes are replaced afterwards, so
 * replaced text is not split again. The functions share no state: environment, desktop names and
 * the program lookup come in as parameters.
 */
#include "DesktopEntries.h"

#include "NativeFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMimeDatabase>
#include <QProcessEnvironment>
#include <QSet>

#include <algorithm>

namespace DesktopEntries {

namespace {

const char kGroup[] = "[Desktop Entry]";
const char kRasterGraphics[] = "RasterGraphics";

// The escapes of string values: \s \n \t \r \\ (and \; in lists).
QString unescaped(QStringView value)
{
    // An unknown escape keeps its backslash, which Exec relies on: \" passes through here
    // unchanged and is resolved later by splitExec. A lone backslash at the end is kept too.
    QString text;
    text.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != u'\\' || i + 1 == value.size()) {
            text.append(c);
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case u's': text.append(u' '); break;
        case u'n': text.append(u'\n'); break;
        case u't': text.append(u'\t'); break;
        case u'r': text.append(u'\r'); break;
        case u'\\': text.append(u'\\'); break;
        case u';': text.append(u';'); break;
        default: text.append(c).append(next); break;
        }
    }
    return text;
}

// A list value: items end at each ';' that is not escaped.
QStringList listOf(QStringView value)
{
    // Cuts on the raw text and unescapes each piece afterwards, since unescaping first would make
    // \; look like a separator. "a\;b;c;" gives "a;b" and "c".
    QStringList items;
    qsizetype start = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value.at(i) == u'\\') {
            ++i;
        } else if (value.at(i) == u';') {
            items.append(unescaped(value.mid(start, i - start)));
            start = i + 1;
        }
    }
    // The last item may come without its closing ';'. With one, start equals the size and nothing
    // is added.
    if (start < value.size())
        items.append(unescaped(value.mid(start)));
    items.removeAll(QString());
    return items;
}

bool intersects(const QStringList &listed, const QStringList &desktops)
{
    // One common name is enough, as a session can list several, such as "ubuntu:GNOME".
    return std::any_of(listed.cbegin(), listed.cend(), [&](const QString &name) {
        return desktops.contains(name, Qt::CaseInsensitive);
    });
}

} // namespace

std::optional<Entry> parse(const QByteArray &content)
{
    // Lines are handled as bytes and only values are decoded as UTF-8. A key that occurs twice
    // keeps its last value, and a missing key leaves the field's default.
    Entry entry;
    bool inGroup = false;
    bool seenGroup = false;
    QString frenchName;
    for (const QByteArray &rawLine : content.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            // Any other header ends the group, so the Name and Exec of a "[Desktop Action ...]"
            // group don't overwrite the main ones.
            inGroup = line == kGroup;
            seenGroup = seenGroup || inGroup;
            continue;
        }
        if (!inGroup)
            continue;
        // Position 0 would mean an empty key, and -1 a line with no '='; both are skipped.
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        const QString value = QString::fromUtf8(line.mid(equals + 1).trimmed());
        if (key == "Type") entry.type = unescaped(value);
        else if (key == "Name") entry.name = unescaped(value);
        else if (key == "Name[fr]") frenchName = unescaped(value);
        else if (key == "Icon") entry.icon = unescaped(value);
        else if (key == "Exec") entry.exec = unescaped(value);
        else if (key == "TryExec") entry.tryExec = unescaped(value);
        else if (key == "MimeType") entry.mimeTypes = listOf(value);
        else if (key == "Categories") entry.categories = listOf(value);
        else if (key == "OnlyShowIn") entry.onlyShowIn = listOf(value);
        else if (key == "NotShowIn") entry.notShowIn = listOf(value);
        else if (key == "Hidden") entry.hidden = value == u"true";
        else if (key == "NoDisplay") entry.noDisplay = value == u"true";
        else if (key == "Terminal") entry.terminal = value == u"true";
    }
    if (!seenGroup)
        return std::nullopt;
    // Applied after the loop so that the order of Name and Name[fr] in the file doesn't matter.
    if (!frenchName.isEmpty())
        entry.name = frenchName;
    return entry;
}

std::optional<QList<ExecArgument>> splitExec(const QString &exec)
{
    // Quoted and bare pieces that touch form one argument: a"b c"d gives "ab cd", marked quoted as
    // a whole. Blank text gives an empty list, not a failure.
    QList<ExecArgument> arguments;
    ExecArgument current;
    bool inArgument = false;
    bool inQuotes = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (inQuotes) {
            if (c == u'"') {
                inQuotes = false;
            } else if (c == u'\\' && i + 1 < exec.size()
                       && QStringView(u"\"`$\\").contains(exec.at(i + 1))) {
                // Inside quotes a backslash escapes only the four characters tested above; before
                // anything else it stays as text.
                current.text.append(exec.at(++i));
            } else {
                current.text.append(c);
            }
        } else if (c == u' ' || c == u'\t' || c == u'\n') {
            if (inArgument)
                arguments.append(current);
            current = {};
            inArgument = false;
        } else if (c == u'"') {
            inQuotes = true;
            // Set on the opening quote, so that "" still yields an argument, an empty one.
            inArgument = true;
            current.quoted = true;
        } else {
            current.text.append(c);
            inArgument = true;
        }
    }
    if (inQuotes)
        return std::nullopt;
    if (inArgument)
        arguments.append(current);
    return arguments;
}

std::optional<QStringList> command(const Entry &entry, const QString &path)
{
    const std::optional<QList<ExecArgument>> split = splitExec(entry.exec);
    if (!split || split->isEmpty())
        return std::nullopt;
    QStringList arguments;
    bool pathGiven = false;
    for (const ExecArgument &argument : *split) {
        // Codes in quoted text stay literal and don't count as giving the path, so the path is
        // still added at the end.
        if (argument.quoted) {
            arguments.append(argument.text);
            continue;
        }
        // Handled apart because it yields two arguments, and only when it stands alone; within a
        // longer argument %i is dropped by the switch below.
        if (argument.text == u"%i") {
            if (!entry.icon.isEmpty())
                arguments << QStringLiteral("--icon") << entry.icon;
            continue;
        }
        QString expanded;
        // Stays true while the argument holds nothing but codes that may be empty. With no name,
        // "%c" vanishes, while "--title=%c" remains as "--title=".
        bool onlyCodes = true;
        const QString &text = argument.text;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text.at(i) != u'%' || i + 1 == text.size()) {
                expanded.append(text.at(i));
                onlyCodes = false;
                continue;
            }
            switch (text.at(++i).unicode()) {
            case u'%': expanded.append(u'%'); onlyCodes = false; break;
            case u'f': case u'F': case u'u': case u'U':
                expanded.append(path);
                pathGiven = true;
                // An empty path still leaves an argument in place.
                onlyCodes = false;
                break;
            case u'c': expanded.append(entry.name); break;
            case u'k': expanded.append(entry.filePath); break;
            default: break; // deprecated or unknown: dropped
            }
        }
        // An argument made only of codes that give nothing is left out entirely.
        if (!(onlyCodes && expanded.isEmpty()))
            arguments.append(expanded);
    }
    if (arguments.isEmpty() || arguments.first().isEmpty())
        return std::nullopt;
    if (!pathGiven)
        arguments.append(path);
    return arguments;
}

bool accepts(const Entry &entry, const QMimeType &type)
{
    if (!type.isValid())
        return false;
    const QMimeDatabase database;
    for (const QString &listed : entry.mimeTypes) {
        if (listed == u"image/*" && type.name().startsWith(u"image/"))
            return true;
        // The listed name may be an alias, so its registered name is tried as well.
        const QMimeType named = database.mimeTypeForName(listed);
        if (type.inherits(listed) || (named.isValid() && type.inherits(named.name())))
            return true;
    }
    return false;
}

bool isShown(const Entry &entry, const QStringList &desktops)
{
    // An empty OnlyShowIn allows every desktop. NotShowIn is tested last and wins when both lists
    // name the current one.
    if (entry.hidden || entry.noDisplay)
        return false;
    if (!entry.onlyShowIn.isEmpty() && !intersects(entry.onlyShowIn, desktops))
        return false;
    return !intersects(entry.notShowIn, desktops);
}

QStringList applicationFolders(const QProcessEnvironment &environment)
{
    const QString home = environment.value(QStringLiteral("HOME"), QDir::homePath());
    QString dataHome = environment.value(QStringLiteral("XDG_DATA_HOME"));
    if (dataHome.isEmpty())
        dataHome = home + QStringLiteral("/.local/share");
    QStringList dataDirs = environment.value(QStringLiteral("XDG_DATA_DIRS"))
                               .split(u':', Qt::SkipEmptyParts);
    if (dataDirs.isEmpty())
        dataDirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};

    QStringList folders{dataHome, home + QStringLiteral("/.local/share/flatpak/exports/share")};
    folders += dataDirs;
    folders.append(QStringLiteral("/var/lib/flatpak/exports/share"));
    QStringList applications;
    for (const QString &folder : std::as_const(folders)) {
        // Cleaning makes "/usr/share/" and "/usr/share" the same folder. A repeated folder keeps
        // its first, more important place, for instance when XDG_DATA_DIRS already lists
        // Flatpak's.
        const QString path = QDir::cleanPath(folder + QStringLiteral("/applications"));
        if (!applications.contains(path))
            applications.append(path);
    }
    return applications;
}

QStringList currentDesktops(const QProcessEnvironment &environment)
{
    return environment.value(QStringLiteral("XDG_CURRENT_DESKTOP")).split(u':', Qt::SkipEmptyParts);
}

QList<Entry> rasterEditors(const QStringList &folders, const QMimeType &type,
                           const QStringList &desktops,
                           const std::function<bool(const QString &program)> &programExists)
{
    QList<Entry> editors;
    QSet<QString> seen;
    for (const QString &folder : folders) {
        QList<std::pair<QString, QString>> files; // ID, path
        QDirIterator found(folder, {QStringLiteral("*.desktop")}, QDir::Files,
                           QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
        while (found.hasNext()) {
            const QString path = found.next();
            QString id = QDir(folder).relativeFilePath(path);
            // The ID comes from the path below the folder: "kde/paint.desktop" becomes
            // "kde-paint.desktop".
            id.replace(u'/', u'-');
            files.append({id, path});
        }
        // Directory iteration has no defined order; sorting makes the result repeatable and lets
        // the path decide between equal IDs.
        std::sort(files.begin(), files.end());
        for (const auto &[id, path] : std::as_const(files)) {
            if (seen.contains(id))
                continue;
            // Recorded before the file is opened or tested, so an entry that is rejected below
            // still hides its namesakes in later folders.
            seen.insert(id);
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            std::optional<Entry> entry = parse(file.readAll());
            if (!entry || entry->type != u"Application" || entry->terminal || !isShown(*entry, desktops)
                || !entry->categories.contains(QLatin1String(kRasterGraphics))
                || !accepts(*entry, type))
                continue;
            if (!entry->tryExec.isEmpty() && !programExists(entry->tryExec))
                continue;
            entry->id = id;
            // Must be set before the command is built, because %k expands to it.
            entry->filePath = path;
            // Only the program name is needed here, so an empty path will do. This also rejects
            // entries whose Exec is malformed.
            const std::optional<QStringList> argv = command(*entry, QString());
            if (!argv || !programExists(argv->first()))
                continue;
            editors.append(*entry);
        }
    }
    return editors;
}

QMimeType pictureType(const QString &path)
{
    const QMimeDatabase database;
    const QString name = path.mid(QDir::fromNativeSeparators(path).lastIndexOf(u'/') + 1);
    // The content decides, as it does for decoding; the name only when the content says nothing.
    if (const std::unique_ptr<QFile> file = NativeFile::openRegularFile(path, nullptr)) {
        const QMimeType byContent = database.mimeTypeForData(file.get());
        if (!byContent.isDefault())
            return byContent;
    }
    // Reached when the file can't be opened or its content gives only the generic default type.
    return database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
}

} // namespace DesktopEntries
