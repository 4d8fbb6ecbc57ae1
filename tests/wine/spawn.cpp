// Starts a program with a command line given whole, as Windows hands it on:
// ZEK_TEST_PROGRAM names the program, ZEK_TEST_LINE is its command line,
// name included. Standard handles are inherited; the program's exit status
// is this one's. ZEK_TEST_HOLD, when set, names a file held open for
// writing, shared for reading alone, while the program runs.
#include <windows.h>

int main() {
    static wchar_t program[4096], line[32768];
    if (!GetEnvironmentVariableW(L"ZEK_TEST_PROGRAM", program, 4096) ||
        !GetEnvironmentVariableW(L"ZEK_TEST_LINE", line, 32768))
        return 120;
    static wchar_t hold[4096];
    if (GetEnvironmentVariableW(L"ZEK_TEST_HOLD", hold, 4096) &&
        CreateFileW(hold, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr) == INVALID_HANDLE_VALUE)
        return 123;
    // The standard handles go to the program as they are, whatever the
    // console.
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    HANDLE* std[] = {&si.hStdInput, &si.hStdOutput, &si.hStdError};
    DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
        *std[i] = GetStdHandle(which[i]);
        SetHandleInformation(*std[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(program, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 121;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD status = 122;
    GetExitCodeProcess(pi.hProcess, &status);
    return static_cast<int>(status);
}
