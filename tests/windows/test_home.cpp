// Starts a program under Wine in a home of its own: LOCALAPPDATA (profiles,
// journals, the run history) and TEMP in the folder
// MIRETH_TEST_HOME names, as the Linux tests get from their environment.
// Wine sets both from its prefix whatever the caller's environment says, and
// the tests share one prefix.
//
//   test-home.exe PROGRAM [ARGUMENTS...]      exit status: the program's
#include <windows.h>

#include <string>

namespace {

constexpr DWORD kCannotStart = 125;

// The command line after this program's own name, exactly as given.
const wchar_t *restOfCommandLine()
{
    const wchar_t *p = GetCommandLineW();
    bool quoted = false;
    for (; *p && (quoted || (*p != L' ' && *p != L'\t')); ++p) {
        if (*p == L'"')
            quoted = !quoted;
    }
    while (*p == L' ' || *p == L'\t')
        ++p;
    return p;
}

void setFolder(const wchar_t *variable, const std::wstring &path)
{
    CreateDirectoryW(path.c_str(), nullptr);
    SetEnvironmentVariableW(variable, path.c_str());
}

}  // namespace

int main()
{
    wchar_t home[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"MIRETH_TEST_HOME", home, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return int(kCannotStart);
    const std::wstring base(home);
    CreateDirectoryW(base.c_str(), nullptr);
    setFolder(L"LOCALAPPDATA", base + L"\\localappdata");
    setFolder(L"TEMP", base + L"\\tmp");
    setFolder(L"TMP", base + L"\\tmp");

    // The program goes with this one when a test's time runs out and this
    // one is ended.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job)
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits));

    std::wstring command = restOfCommandLine();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return int(kCannotStart);
    if (job)
        AssignProcessToJobObject(job, process.hProcess);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = kCannotStart;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return int(code);
}
