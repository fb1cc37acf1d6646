#include <windows.h>
// windows.h first
#include <sddl.h>

#include <algorithm>

#include "common/windows_text.h"
#include "console/session_record_file.h"

namespace velmo {
namespace {

HANDLE native(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

std::error_code lastError() {
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

}  // namespace

RecordFile RecordFile::create(const std::string& path, std::error_code& ec) {
    // Protected (no inherited entries): full access for the file's owner and SYSTEM, no one else.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:P(A;;FA;;;OW)(A;;FA;;;SY)", SDDL_REVISION_1, &descriptor, nullptr)) {
        ec = lastError();
        return RecordFile();
    }
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    // CREATE_NEW fails on any name that is taken, a symbolic link or junction included; the
    // reparse-point flag keeps a link from being followed should one be met all the same.
    const HANDLE file =
        CreateFileW(wideFromUtf8(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, &attributes,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    ec = {};
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        ec = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS
                 ? std::make_error_code(std::errc::file_exists)
                 : std::error_code(static_cast<int>(error), std::system_category());
    }
    LocalFree(descriptor);
    return RecordFile(reinterpret_cast<std::intptr_t>(file));
}

std::error_code RecordFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
        if (!WriteFile(native(handle_), bytes.data(), size, &written, nullptr)) return lastError();
        bytes.remove_prefix(written);
    }
    return {};
}

void RecordFile::close() {
    if (handle_ != -1) CloseHandle(native(handle_));
    handle_ = -1;
}

}  // namespace velmo
