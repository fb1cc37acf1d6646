// The Windows service host. The mode is chosen when the host is created (service_mode.h): in
// service mode the process connects to the Service Control Manager and reports its status; in
// console mode it runs until the first Ctrl+C or Ctrl+Break. The service logger writes to the
// event log in service mode and to standard error in console mode.
// windows.h goes first: sddl.h relies on it.
#include <windows.h>

#include <sddl.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "common/windows_text.h"
#include "host/console_logger.h"
#include "host/service_host.h"
#include "host/service_mode.h"

namespace velmo {
namespace {

// The identifier of the event-log entry that reports the error ending the host's run.
constexpr DWORD kRunErrorEventId = 3;

// The group SIDs of this process's token, in the token's order, or the system's error text.
std::variant<std::vector<std::string>, std::string> tokenGroupSids() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return windowsErrorText(GetLastError());
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenGroups, nullptr, 0, &size);
    // 64-bit elements keep the TOKEN_GROUPS record aligned.
    std::vector<std::uint64_t> buffer(size / sizeof(std::uint64_t) + 1);
    const BOOL read =
        GetTokenInformation(token, TokenGroups, buffer.data(),
                            static_cast<DWORD>(buffer.size() * sizeof buffer[0]), &size);
    const DWORD readError = GetLastError();
    CloseHandle(token);
    if (!read) return windowsErrorText(readError);

    const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
    std::vector<std::string> sids;
    for (DWORD i = 0; i < groups->GroupCount; ++i) {
        wchar_t* text = nullptr;
        if (!ConvertSidToStringSidW(groups->Groups[i].Sid, &text)) {
            return windowsErrorText(GetLastError());
        }
        sids.push_back(utf8FromWide(text));
        LocalFree(text);
    }
    return sids;
}

class EventLogLogger final : public ServiceLogger {
  public:
    explicit EventLogLogger(HANDLE source) : source_(source) {}
    ~EventLogLogger() override { DeregisterEventSource(source_); }

    void error(std::string_view message) override {
        const std::wstring text = wideFromUtf8(message);
        const wchar_t* strings[] = {text.c_str()};
        ReportEventW(source_, EVENTLOG_ERROR_TYPE, 0, kRunErrorEventId, nullptr, 1, 0, strings,
                     nullptr);
    }

  private:
    const HANDLE source_;
};

// Service mode. The service manager calls back through plain functions, so they reach the one
// host through `active`, set before the dispatcher starts.
class ServiceModeHost final : public ServiceHost {
  public:
    ServiceModeHost(ServiceHandlers& handlers, ServiceIdentity identity)
        : handlers_(handlers), name_(wideFromUtf8(identity.name)) {}

    std::variant<std::unique_ptr<ServiceLogger>, std::string> logger() override {
        const HANDLE source = RegisterEventSourceW(nullptr, name_.c_str());
        if (source == nullptr) return windowsErrorText(GetLastError());
        return std::unique_ptr<ServiceLogger>(std::make_unique<EventLogLogger>(source));
    }

    std::optional<std::string> run() override {
        stopRequested_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (stopRequested_ == nullptr) return windowsErrorText(GetLastError());
        active = this;
        const SERVICE_TABLE_ENTRYW table[] = {{name_.data(), &serviceMain}, {nullptr, nullptr}};
        // Returns once the service has reported SERVICE_STOPPED, or at once when this process was
        // not started by the service manager.
        if (!StartServiceCtrlDispatcherW(table)) return windowsErrorText(GetLastError());
        std::lock_guard lock(mutex_);
        return runError_;
    }

  private:
    // Runs on a thread of the dispatcher's making.
    static void WINAPI serviceMain(DWORD, LPWSTR*) { active->serve(); }

    // Runs on the thread that called StartServiceCtrlDispatcherW.
    static DWORD WINAPI controlHandler(DWORD control, DWORD, void*, void* context) {
        auto* host = static_cast<ServiceModeHost*>(context);
        switch (control) {
            case SERVICE_CONTROL_INTERROGATE:
                host->reportAgain();
                return NO_ERROR;
            case SERVICE_CONTROL_STOP:
            case SERVICE_CONTROL_SHUTDOWN:
                host->requestStop();
                return NO_ERROR;
            default:
                return ERROR_CALL_NOT_IMPLEMENTED;
        }
    }

    // The service's life: Start, the wait for a stop request, Stop. SERVICE_STOPPED is reported
    // here rather than in the control handler, so the handler's answer to the stop request
    // reaches the service manager before the dispatcher returns and the process ends.
    void serve() {
        {
            std::lock_guard lock(mutex_);
            statusHandle_ = RegisterServiceCtrlHandlerExW(name_.c_str(), &controlHandler, this);
            if (statusHandle_ == nullptr) {
                runError_ = windowsErrorText(GetLastError());
                return;
            }
            report(SERVICE_START_PENDING, 0);
            if (auto error = handlers_.Start()) {
                runError_ = std::move(error);
                report(SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR);
                return;
            }
            report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
        }
        WaitForSingleObject(stopRequested_, INFINITE);
        std::lock_guard lock(mutex_);
        runError_ = handlers_.Stop();
        report(SERVICE_STOPPED, 0, runError_ ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR);
    }

    void requestStop() {
        std::lock_guard lock(mutex_);
        if (status_.dwCurrentState != SERVICE_RUNNING) return;  // a second request, or too early
        report(SERVICE_STOP_PENDING, 0);
        SetEvent(stopRequested_);
    }

    void reportAgain() {
        std::lock_guard lock(mutex_);
        if (statusHandle_ != nullptr) SetServiceStatus(statusHandle_, &status_);
    }

    // Every report has check point 0 and wait hint 0. Called with mutex_ held.
    void report(DWORD state, DWORD acceptedControls, DWORD exitCode = NO_ERROR) {
        status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        status_.dwCurrentState = state;
        status_.dwControlsAccepted = acceptedControls;
        status_.dwWin32ExitCode = exitCode;
        status_.dwServiceSpecificExitCode = exitCode == ERROR_SERVICE_SPECIFIC_ERROR ? 1 : 0;
        status_.dwCheckPoint = 0;
        status_.dwWaitHint = 0;
        SetServiceStatus(statusHandle_, &status_);
    }

    static inline ServiceModeHost* active = nullptr;

    ServiceHandlers& handlers_;       // constant after construction
    std::wstring name_;               // constant after construction; the table needs it writable
    HANDLE stopRequested_ = nullptr;  // set by run before the dispatcher starts

    std::mutex mutex_;
    SERVICE_STATUS_HANDLE statusHandle_ = nullptr;  // guarded by mutex_
    SERVICE_STATUS status_{};                       // guarded by mutex_
    std::optional<std::string> runError_;           // guarded by mutex_
};

// Console mode: Start at once, then wait for the first Ctrl+C or Ctrl+Break. Closing the console,
// logging off and shutting down are left to the system's default handling, which ends the process.
class ConsoleModeHost final : public ServiceHost {
  public:
    explicit ConsoleModeHost(ServiceHandlers& handlers) : handlers_(handlers) {}

    std::variant<std::unique_ptr<ServiceLogger>, std::string> logger() override {
        return makeConsoleLogger();
    }

    std::optional<std::string> run() override {
        interrupted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (interrupted == nullptr) return windowsErrorText(GetLastError());
        // Subscribed before Start, so an interrupt that comes early still ends the wait rather
        // than the process.
        if (!SetConsoleCtrlHandler(&consoleHandler, TRUE)) return windowsErrorText(GetLastError());
        if (auto error = handlers_.Start()) return error;
        WaitForSingleObject(interrupted, INFINITE);
        return handlers_.Stop();
    }

  private:
    // Runs on a thread that the system starts for the console event.
    static BOOL WINAPI consoleHandler(DWORD event) {
        if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
        SetEvent(interrupted);
        return TRUE;
    }

    static inline HANDLE interrupted = nullptr;

    ServiceHandlers& handlers_;
};

std::optional<std::string_view> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
}

}  // namespace

std::variant<std::unique_ptr<ServiceHost>, std::string> createServiceHost(
    ServiceHandlers& handlers, ServiceIdentity identity) {
    std::optional<ServiceMode> mode = forcedServiceMode(environmentValue(kServiceModeVariable));
    if (!mode) {
        auto sids = tokenGroupSids();
        if (auto* error = std::get_if<std::string>(&sids)) return std::move(*error);
        mode = serviceModeForGroups(std::get<std::vector<std::string>>(sids));
    }
    if (*mode == ServiceMode::kConsole) {
        return std::unique_ptr<ServiceHost>(std::make_unique<ConsoleModeHost>(handlers));
    }
    return std::unique_ptr<ServiceHost>(std::make_unique<ServiceModeHost>(handlers, identity));
}

}  // namespace velmo
