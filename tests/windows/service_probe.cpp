// A test helper for the wine tests: asks the service manager about one service and prints its
// status as one line of key=value pairs. wine's sc.exe has no "interrogate", and "query" leaves
// out the accepted controls.
//   service_probe query NAME        the status the service manager holds
//   service_probe interrogate NAME  sends SERVICE_CONTROL_INTERROGATE first, then the same
// Exit status 0 on success; otherwise the Win32 error code, with a line on standard error.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

int fail(const char* what) {
    const DWORD error = GetLastError();
    std::fprintf(stderr, "%s failed: %lu\n", what, static_cast<unsigned long>(error));
    return error != 0 ? static_cast<int>(error) : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: service_probe query|interrogate NAME\n");
        return 2;
    }
    const bool interrogate = std::wcscmp(argv[1], L"interrogate") == 0;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) return fail("OpenSCManagerW");
    SC_HANDLE service = OpenServiceW(manager, argv[2], SERVICE_QUERY_STATUS | SERVICE_INTERROGATE);
    if (service == nullptr) return fail("OpenServiceW");

    SERVICE_STATUS status{};
    if (interrogate && !ControlService(service, SERVICE_CONTROL_INTERROGATE, &status)) {
        return fail("ControlService");
    }
    SERVICE_STATUS_PROCESS process{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&process),
                              sizeof process, &needed)) {
        return fail("QueryServiceStatusEx");
    }
    std::printf(
        "type=%lu state=%lu controls=%lu exit=%lu specific=%lu checkpoint=%lu waithint=%lu\n",
        process.dwServiceType, process.dwCurrentState, process.dwControlsAccepted,
        process.dwWin32ExitCode, process.dwServiceSpecificExitCode, process.dwCheckPoint,
        process.dwWaitHint);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return 0;
}
