/*
 * Replaces a file in one step: the text goes to a new file named after the target and the process
 * id, is flushed, and is then moved over the target.
 */
#include <windows.h>

#include "access/private_file.h"
#include "common/windows_text.h"

namespace velmo {

std::optional<std::string> replaceFilePrivately(const std::string& path, std::string_view text) {
    const std::wstring target = wideFromUtf8(path);
    const std::wstring temporary = target + L".new" + std::to_wstring(GetCurrentProcessId());
    // CREATE_NEW fails if the name exists, and that return deletes nothing, so a file this call
    // did not create stays.
    const HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return windowsErrorText(GetLastError());
    std::optional<std::string> failure;
    DWORD written = 0;
    if (!WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written != text.size() || !FlushFileBuffers(file)) {
        failure = windowsErrorText(GetLastError());
    }
    // Closed before the move, because the handle was opened without sharing.
    CloseHandle(file);
    if (!failure && !MoveFileExW(temporary.c_str(), target.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        failure = windowsErrorText(GetLastError());
    }
    if (failure) DeleteFileW(temporary.c_str());
    return failure;
}

}  // namespace velmo
