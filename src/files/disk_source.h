// A folder on disk as a file source: the URL path "/a/b" is the file rootDir + "/a/b".
#pragma once

#include <string>

#include "files/file_source.h"

namespace velmo {

class DiskSource final : public FileSource {
  public:
    // `rootDir` is UTF-8 text; it need not exist (then every path is NotFound). Empty means the
    // working folder.
    explicit DiskSource(std::string rootDir);

    // A path holding a backslash or a NUL byte is refused with Other, on every platform, so no
    // name can mean something else on Windows. Symbolic links are followed. Anything that is
    // neither a regular file nor a folder (a device, a pipe) is Other.
    SourceResult<OpenedEntry> open(std::string_view path) const override;
    // Entries are marked as folders by their own type: a link to a folder is not one.
    SourceResult<std::vector<DirEntry>> list(std::string_view path) const override;

  private:
    std::string rootDir_;
};

}  // namespace velmo
