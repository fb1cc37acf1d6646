// The embedded folder as a file source. The URL path "/embed/x" is the name "embed/x"; every
// leading part of a name ("embed") is a folder, and "/" is the top folder that holds them.
// Nothing has a modification time.
#pragma once

#include <span>

#include "files/embedded_files.h"
#include "files/file_source.h"

namespace velmo {

class EmbeddedSource final : public FileSource {
  public:
    // The executable's embedded folder.
    EmbeddedSource();
    // Any list of files sorted by name (tests); the data must outlive the source and its readers.
    explicit EmbeddedSource(std::span<const EmbeddedFile> files);

    // A name that is neither a file nor a folder is NotFound, whatever bytes it holds.
    SourceResult<OpenedEntry> open(std::string_view path) const override;
    SourceResult<std::vector<DirEntry>> list(std::string_view path) const override;

  private:
    std::span<const EmbeddedFile> files_;
};

}  // namespace velmo
