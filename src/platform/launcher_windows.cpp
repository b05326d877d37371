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

// The system's own sentence for an error, in the user's language.
QString systemMessage(DWORD error)
{
    wchar_t *text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString message;
    if (length > 0 && text)
        message = QString::fromWCharArray(text, int(length)).trimmed();
    ::LocalFree(text);
    return message;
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

PaintRemedy paintRemedy()
{
    return PaintRemedy::RestoreMSPaint;
}

bool startBrowser(const QString &path, QString *words, QObject *, const BrowserFailed &)
{
    // One argument however many blanks the folder's name holds, with the
    // separators Windows programs expect.
    const std::wstring parameters
        = WindowsCommandLine::join({QDir::toNativeSeparators(path)}).toStdWString();
    SHELLEXECUTEINFOW start = {};
    start.cbSize = sizeof start;
    // The shell's own message box is left out: the window tells the failure
    // in its own, with the shell's reason in it. The answer is known on return.
    start.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    start.hwnd = ownerWindow();
    start.lpVerb = L"open";
    start.lpFile = L"iexplore.exe";
    start.lpParameters = parameters.c_str();
    start.lpDirectory = L"";
    start.nShow = SW_SHOWNORMAL;
    if (::ShellExecuteExW(&start))
        return true;
    if (words)
        *words = systemMessage(::GetLastError());
    return false;
}

bool startDetached(const QString &program, const QStringList &arguments)
{
    return shellOpen(program, WindowsCommandLine::join(arguments), nullptr, SW_SHOWNORMAL);
}

} // namespace Launcher
