// Turns the telnet chunks of one session into WebSocket text-frame payloads that are always
// valid UTF-8, since browsers drop the connection on a text frame that is not.
//
// Valid UTF-8 passes unchanged, even when a character is split across chunks: the incomplete
// character at the end of a chunk (at most 3 bytes) is held back and sent at the front of the
// next payload. Bytes that cannot be UTF-8 (stray continuation bytes, overlongs, surrogates,
// code points above U+10FFFF, a held-back start not continued) become U+FFFD, one per maximal
// invalid subpart, as WHATWG and Unicode decoders do.
#pragma once

#include <string>
#include <string_view>

namespace velmo {

class Utf8Framer {
  public:
    // The payload for this chunk: the held-back bytes, then the chunk, made valid. It may be
    // empty (for instance a chunk that is only the first byte of a character); the caller then
    // sends no frame.
    std::string frame(std::string_view chunk);

    // At the end of the session: U+FFFD for held-back bytes, or empty when none are held.
    std::string flush();

  private:
    std::string held_;  // the start of a character cut at the end of the last chunk
};

}  // namespace velmo
