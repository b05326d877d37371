#include "Mounts.h"

#include "NativeFile.h"

#include <QFile>

namespace {

// The table writes blanks, tabs, new lines and backslashes in names as "\ooo".
QByteArray unescaped(const QByteArray &field)
{
    QByteArray bytes;
    bytes.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok && value < 256) {
                bytes.append(char(value));
                i += 3;
                continue;
            }
        }
        bytes.append(field.at(i));
    }
    return bytes;
}

} // namespace

QList<MountedFileSystem> mountedFileSystems()
{
    QList<MountedFileSystem> mounts;
    QFile table(QStringLiteral("/proc/self/mounts"));
    if (!table.open(QIODevice::ReadOnly | QIODevice::Text))
        return mounts;
    // Read whole: the kernel builds the table as it is read.
    const QByteArray content = table.readAll();
    for (const QByteArray &line : content.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 3)
            continue;
        mounts.append({NativeFile::decodeName(unescaped(fields.at(1))), fields.at(2)});
    }
    return mounts;
}
