#include "files/embedded_source.h"

#include <algorithm>
#include <string>

namespace velmo {
namespace {

// The URL path as a name of the folder: "/embed/x" -> "embed/x", "/" -> "".
std::string_view nameOf(std::string_view path) {
    if (path.starts_with('/')) path.remove_prefix(1);
    return path;
}

// The first file at or after `name` in sorted order; one past the last when there is none.
const EmbeddedFile* lowerBound(std::span<const EmbeddedFile> files, std::string_view name) {
    const auto found = std::lower_bound(
        files.begin(), files.end(), name,
        [](const EmbeddedFile& file, std::string_view n) { return file.name < n; });
    return files.data() + (found - files.begin());
}

OpenedEntry folderEntry() {
    OpenedEntry entry;
    entry.info.isDir = true;
    return entry;
}

}  // namespace

EmbeddedSource::EmbeddedSource() : EmbeddedSource(embeddedFiles()) {}

EmbeddedSource::EmbeddedSource(std::span<const EmbeddedFile> files) : files_(files) {}

SourceResult<OpenedEntry> EmbeddedSource::open(std::string_view path) const {
    const std::string_view name = nameOf(path);
    if (name.empty()) return {folderEntry(), std::nullopt};

    const EmbeddedFile* end = files_.data() + files_.size();
    const EmbeddedFile* found = lowerBound(files_, name);
    if (found != end && found->name == name) {
        OpenedEntry entry;
        entry.info.size = found->data.size();
        entry.reader = std::make_unique<MemoryReader>(found->data);
        return {std::move(entry), std::nullopt};
    }
    // A folder is a leading part of some name: the first name after "x/" begins with "x/".
    const std::string folderPrefix = std::string(name) + "/";
    const EmbeddedFile* inside = lowerBound(files_, folderPrefix);
    if (inside != end && inside->name.starts_with(folderPrefix)) {
        return {folderEntry(), std::nullopt};
    }
    return {{}, SourceError::NotFound};
}

SourceResult<std::vector<DirEntry>> EmbeddedSource::list(std::string_view path) const {
    const std::string_view name = nameOf(path);
    const std::string prefix = name.empty() ? std::string() : std::string(name) + "/";
    std::vector<DirEntry> entries;
    bool isFolder = name.empty();
    for (const auto& file : files_) {
        if (!file.name.starts_with(prefix)) continue;
        isFolder = true;
        const std::string_view rest = file.name.substr(prefix.size());
        const size_t slash = rest.find('/');
        DirEntry entry{std::string(rest.substr(0, slash)), slash != std::string_view::npos};
        // Files are sorted, so the files of one sub-folder follow each other.
        if (!entries.empty() && entries.back().name == entry.name) continue;
        entries.push_back(std::move(entry));
    }
    if (!isFolder) return {{}, SourceError::NotFound};
    return {std::move(entries), std::nullopt};
}

}  // namespace velmo
