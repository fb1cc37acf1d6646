// Request targets through decoding, path cleaning and the route decision, and the disk side's
// refusal of names it must not look up.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "files/disk_source.h"
#include "fuzz_check.h"
#include "http/url_path.h"
#include "router/route.h"

namespace {

// A private root with one file and one folder, so lookups have something to find; removed at
// exit (its name is kept in a plain array, which outlives every static object).
char gRoot[] = "/tmp/velmo-fuzz-root-XXXXXX";

const std::string& rootDir() {
    static const std::string root = [] {
        if (mkdtemp(gRoot) == nullptr) std::abort();
        const std::string dir = gRoot;
        std::FILE* f = std::fopen((dir + "/index.html").c_str(), "w");
        if (f != nullptr) {
            std::fputs("<p>root</p>\n", f);
            std::fclose(f);
        }
        (void)mkdir((dir + "/K1").c_str(), 0755);
        std::atexit([] {
            const std::string dir = gRoot;
            (void)std::remove((dir + "/index.html").c_str());
            (void)rmdir((dir + "/K1").c_str());
            (void)rmdir(gRoot);
        });
        return dir;
    }();
    return root;
}

bool hasDotSegment(std::string_view path) {
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view segment = path.substr(start, end - start);
        if (segment == "." || segment == "..") return true;
        if (segment.empty() && path != "/") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const int upgradeKind = input.ConsumeIntegralInRange(0, 3);
    const std::string upgradeText = upgradeKind == 3 ? input.ConsumeRandomLengthString(16) : "";
    const bool offerRecords = input.ConsumeBool();
    const std::string target = input.ConsumeRemainingBytesAsString();

    const auto parsed = velmo::parseRequestTarget(target);
    if (!parsed) return 0;
    for (const char c : parsed->rawQuery)
        FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);

    // The cleaned path starts at the root, never climbs above it and is already clean.
    const std::string cleaned = velmo::cleanPath(parsed->path);
    FUZZ_CHECK(cleaned.starts_with('/'));
    FUZZ_CHECK(!hasDotSegment(cleaned));
    FUZZ_CHECK(cleaned == "/" || !cleaned.ends_with('/'));
    FUZZ_CHECK(velmo::cleanPath(cleaned) == cleaned);
    FUZZ_CHECK(cleaned.size() <= parsed->path.size() + 1);

    std::optional<std::string_view> upgrade;
    if (upgradeKind == 1) upgrade = "websocket";
    if (upgradeKind == 2) upgrade = "WebSocket";
    if (upgradeKind == 3) upgrade = upgradeText;
    const velmo::Route route = velmo::chooseRoute(upgrade, parsed->path, false, offerRecords);
    if (upgrade == std::optional<std::string_view>("websocket")) {
        // A watch when records are offered and the path names one, else a console.
        const bool watch = offerRecords && parsed->path.starts_with(velmo::kWatchPathPrefix);
        FUZZ_CHECK(route == (watch ? velmo::Route::Watch : velmo::Route::WebSocket));
    } else {
        FUZZ_CHECK(route != velmo::Route::WebSocket && route != velmo::Route::Watch);
        FUZZ_CHECK((route == velmo::Route::FrontPage) == (parsed->path == "/"));
        // Nothing under /embed/ is ever looked up on the disk.
        FUZZ_CHECK((route == velmo::Route::Embedded) == parsed->path.starts_with("/embed/"));
        // The records page takes its own folder only, and only when offered.
        FUZZ_CHECK((route == velmo::Route::Records) ==
                   (offerRecords &&
                    (parsed->path == "/records" || parsed->path.starts_with("/records/"))));
    }

    if (route == velmo::Route::Disk) {
        static const velmo::DiskSource disk(rootDir());
        const auto opened = disk.open(cleaned);
        if (cleaned.find('\\') != std::string::npos || cleaned.find('\0') != std::string::npos) {
            FUZZ_CHECK(opened.error == velmo::SourceError::Other);
        }
        if (cleaned == "/") FUZZ_CHECK(!opened.error && opened.value.info.isDir);
        const auto listed = disk.list(cleaned);
        if (cleaned.find('\\') != std::string::npos)
            FUZZ_CHECK(listed.error == velmo::SourceError::Other);
    }
    return 0;
}
