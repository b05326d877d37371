// Stands in for a program Lumivane starts on Windows. It appends its raw
// command line, as the system handed it over (UTF-16), to the file named by
// LUMIVANE_STAND_IN_LOG, one line a start, and ends at once.
#include <windows.h>

// A GUI program, as the real ones are: no console window comes with it.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    wchar_t log[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(L"LUMIVANE_STAND_IN_LOG", log, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return 2;
    HANDLE file = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 3;
    const wchar_t *line = GetCommandLineW();
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(lstrlenW(line) * sizeof(wchar_t)), &written, nullptr);
    WriteFile(file, L"\n", sizeof(wchar_t), &written, nullptr);
    CloseHandle(file);
    return 0;
}
