#include "Launcher.h"

#include "WindowsCommandLine.h"

#include <QApplication>
#include <QDir>
#include <QWidget>

#include <windows.h>
#include <shellapi.h>

namespace Launcher {

namespace {

// The shell's messages about the start (a missing program, a security
// prompt) belong to the window the user is working in.
HWND ownerWindow()
{
    const QWidget *window = QApplication::activeWindow();
    return window ? reinterpret_cast<HWND>(window->winId()) : nullptr;
}

bool shellOpen(const QString &program, const QString &parameters, const wchar_t *folder, int show)
{
    const std::wstring file = program.toStdWString();
    const std::wstring params = parameters.toStdWString();
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(ownerWindow(), L"open", file.c_str(), params.c_str(), folder, show));
    return result > 32;
}

} // namespace

QStringList paintPrograms()
{
    return {QStringLiteral("MSPaint.exe")};
}

bool startPaintProgram(const QString &path)
{
    // A Windows path holds no double quote and never ends in a backslash, so
    // plain quotes around it are enough.
    return shellOpen(QStringLiteral("MSPaint.exe"),
                     QLatin1Char('"') + QDir::toNativeSeparators(path) + QLatin1Char('"'), nullptr,
                     SW_SHOW);
}

bool startBrowser(const QString &path)
{
    // One argument however many blanks the folder's name holds, with the
    // separators Windows programs expect.
    return shellOpen(QStringLiteral("iexplore.exe"),
                     WindowsCommandLine::join({QDir::toNativeSeparators(path)}), L"",
                     SW_SHOWNORMAL);
}

bool startDetached(const QString &program, const QStringList &arguments)
{
    return shellOpen(program, WindowsCommandLine::join(arguments), nullptr, SW_SHOWNORMAL);
}

} // namespace Launcher
