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

// Starts `program` through the shell. `quiet`: the shell shows no message
// of its own on failure, since the window tells it in its own box; the
// system's error is then in `error`.
bool shellOpen(const QString &program, const QString &parameters, const wchar_t *folder, int show,
               bool quiet = false, DWORD *error = nullptr)
{
    const std::wstring file = program.toStdWString();
    const std::wstring params = parameters.toStdWString();
    SHELLEXECUTEINFOW start = {};
    start.cbSize = sizeof start;
    // The answer is known on return, never from a thread of the shell's.
    start.fMask = SEE_MASK_NOASYNC | (quiet ? SEE_MASK_FLAG_NO_UI : 0);
    start.hwnd = ownerWindow();
    start.lpVerb = L"open";
    start.lpFile = file.c_str();
    start.lpParameters = params.c_str();
    start.lpDirectory = folder;
    start.nShow = show;
    if (::ShellExecuteExW(&start))
        return true;
    if (error)
        *error = ::GetLastError();
    return false;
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
                     SW_SHOW, true);
}

PaintRemedy paintRemedy()
{
    return PaintRemedy::RestoreMSPaint;
}

bool startBrowser(const QString &path, QString *words, QObject *, const BrowserFailed &)
{
    // One argument however many blanks the folder's name holds, with the
    // separators Windows programs expect. Whether it started is known on
    // return: nothing is left to report later.
    DWORD error = 0;
    if (shellOpen(QStringLiteral("iexplore.exe"),
                  WindowsCommandLine::join({QDir::toNativeSeparators(path)}), L"", SW_SHOWNORMAL,
                  true, &error))
        return true;
    if (words)
        *words = systemMessage(error);
    return false;
}

bool startDetached(const QString &program, const QStringList &arguments)
{
    return shellOpen(program, WindowsCommandLine::join(arguments), nullptr, SW_SHOWNORMAL);
}

} // namespace Launcher
