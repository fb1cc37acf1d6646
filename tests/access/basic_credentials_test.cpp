#include "access/basic_credentials.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

TEST(BasicCredentials, ParseTable) {
    struct Case {
        std::string_view value;
        std::optional<std::pair<std::string_view, std::string_view>> credentials;
    };
    using Pair = std::pair<std::string_view, std::string_view>;
    const Case cases[] = {
        // RFC 7617 section 2 and 2.1.
        {"Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", Pair{"Aladdin", "open sesame"}},
        {"Basic dGVzdDoxMjPCow==", Pair{"test", "123\xC2\xA3"}},
        // The scheme in any case, blanks around, base64 without its padding.
        {"basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", Pair{"Aladdin", "open sesame"}},
        {"BASIC QWxhZGRpbjpvcGVuIHNlc2FtZQ==", Pair{"Aladdin", "open sesame"}},
        {" \tBasic   QWxhZGRpbjpvcGVuIHNlc2FtZQ== ", Pair{"Aladdin", "open sesame"}},
        {"Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ", Pair{"Aladdin", "open sesame"}},
        // The user-id ends at the first ':'; the password may hold more and may be empty.
        {"Basic YTpiOmM=", Pair{"a", "b:c"}},
        {"Basic YWxpY2U6", Pair{"alice", ""}},
        {"Basic OnB3", Pair{"", "pw"}},
        {"Basic SsO8cmdlbjpww6Rzc3dvcmQ=", Pair{"J\xC3\xBCrgen", "p\xC3\xA4ssword"}},
        // Anything else is no credentials.
        {"", std::nullopt},
        {"Basic", std::nullopt},
        {"Basic ", std::nullopt},
        {"BasicQWxhZGRpbjpvcGVuIHNlc2FtZQ==", std::nullopt},
        {"Basic\tQWxhZGRpbjpvcGVuIHNlc2FtZQ==", std::nullopt},
        {"Bearer QWxhZGRpbjpvcGVuIHNlc2FtZQ==", std::nullopt},
        {"Digest QWxhZGRpbjpvcGVuIHNlc2FtZQ==", std::nullopt},
        {"Basic QWxhZGRpbg==", std::nullopt},                   // "Aladdin": no ':'
        {"Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=", std::nullopt},    // bad padding
        {"Basic QWxhZGRp!jpvcGVuIHNlc2FtZQ==", std::nullopt},   // not base64
        {"Basic QWxhZGRpbjpvcGVu IHNlc2FtZQ==", std::nullopt},  // a space inside
        {"Basic YWwBaWNlOnB3", std::nullopt},                   // "al\x01ice:pw"
    };
    for (const Case& c : cases) {
        const auto parsed = parseBasicCredentials(c.value);
        ASSERT_EQ(parsed.has_value(), c.credentials.has_value()) << c.value;
        if (parsed) {
            EXPECT_EQ(parsed->user, c.credentials->first) << c.value;
            EXPECT_EQ(parsed->password, c.credentials->second) << c.value;
        }
    }
}

}  // namespace
}  // namespace velmo
