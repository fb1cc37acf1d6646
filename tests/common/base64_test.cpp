#include "common/base64.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

std::vector<unsigned char> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

// RFC 4648 section 10.
TEST(Base64, TestVectorsBothWays) {
    struct Case {
        std::string_view bytes, padded, unpadded;
    };
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(base64Encode(bytesOf(c.bytes)), c.padded);
        EXPECT_EQ(base64Encode(bytesOf(c.bytes), Base64Padding::kUnpadded), c.unpadded);
        EXPECT_EQ(base64Decode(c.padded), bytesOf(c.bytes));
        EXPECT_EQ(base64Decode(c.unpadded), bytesOf(c.bytes));
    }
    const std::vector<unsigned char> high = {0xFB, 0xFF, 0xBF};
    EXPECT_EQ(base64Encode(high), "+/+/");
    EXPECT_EQ(base64Decode("+/+/"), high);
}

TEST(Base64, RefusesWhatIsNotBase64) {
    for (const std::string_view text : {
             "Z",         // one character carries no whole byte
             "Zm9vY",     // nor do five
             "Zg=",       // padding short of four characters
             "Zg===",     // too much padding
             "Z===",      // three "=" never end a group
             "Zg==Zg==",  // padding in the middle
             "=Zg=",      //
             "Zm9v\n",    // line breaks are not part of the text
             "Zm 9v",     //
             "Zm9v-_",    // the URL-safe alphabet is another encoding
             "Zh==",      // bits beyond the last byte ("Zg==" is the text of "f")
             "Zm9=",      //
         }) {
        EXPECT_EQ(base64Decode(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace velmo
