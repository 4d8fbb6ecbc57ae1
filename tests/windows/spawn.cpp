// Starts a program with a command line given whole, as Windows hands it on:
// ZEK_TEST_PROGRAM names the program, ZEK_TEST_LINE is its command line,
// name included. Standard handles are inherited; the program's exit status
// is this one's.
#include <windows.h>

int main() {
    static wchar_t program[4096], line[32768];
    if (!GetEnvironmentVariableW(L"ZEK_TEST_PROGRAM", program, 4096) ||
        !GetEnvironmentVariableW(L"ZEK_TEST_LINE", line, 32768))
        return 120;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(program, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 121;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD status = 122;
    GetExitCodeProcess(pi.hProcess, &status);
    return static_cast<int>(status);
}
