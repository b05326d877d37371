#include "Launcher.h"

#include <QDir>

#include <windows.h>
#include <shellapi.h>

namespace Launcher {

namespace {

bool shellOpen(const QString &program, const QString &parameters, const wchar_t *folder, int show)
{
    const std::wstring file = program.toStdWString();
    const std::wstring params = parameters.toStdWString();
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", file.c_str(), params.c_str(), folder, show));
    return result > 32;
}

} // namespace

QStringList paintPrograms()
{
    return {QStringLiteral("MSPaint.exe")};
}

bool startPaintProgram(const QString &path)
{
    return shellOpen(QStringLiteral("MSPaint.exe"),
                     QLatin1Char('"') + QDir::toNativeSeparators(path) + QLatin1Char('"'), nullptr,
                     SW_SHOW);
}

bool startBrowser(const QString &path)
{
    return shellOpen(QStringLiteral("iexplore.exe"), path, L"", SW_SHOWNORMAL);
}

bool startDetached(const QString &program, const QStringList &arguments)
{
    QStringList quoted;
    for (const QString &argument : arguments)
        quoted.append(QLatin1Char('"') + argument + QLatin1Char('"'));
    return shellOpen(program, quoted.join(QLatin1Char(' ')), nullptr, SW_SHOWNORMAL);
}

} // namespace Launcher
