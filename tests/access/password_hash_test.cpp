/*
 * Checks the password primitives against published vectors and the stored hash text against its
 * exact form. The first tests compare derived keys and digests as hex; the later ones follow a
 * password through hashPassword into text, and that text through wellFormedHash and
 * verifyPassword. The iteration count and salt travel inside the text, so verifying needs nothing
 * but the password and that text.
 */
#include "access/password_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace velmo {
namespace {

std::vector<unsigned char> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

// Two digits per byte, high half first, so 0x0b becomes "0b" and leading zeros survive the
// comparison.
std::string hexOf(std::span<const unsigned char> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0x0F];
    }
    return hex;
}

// RFC 7914 section 11, the PBKDF2-HMAC-SHA256 vectors.
TEST(PasswordHash, Pbkdf2Sha256PublishedVectors) {
    struct Case {
        std::string_view password, salt;
        unsigned iterations;
        std::string_view key;
    };
    const Case cases[] = {
        {"passwd", "salt", 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
    };
    for (const Case& c : cases) {
        // 64 bytes are two SHA-256 outputs of 32, so the vectors also cover the second PBKDF2
        // block and the joining of both.
        EXPECT_EQ(hexOf(pbkdf2Sha256(c.password, bytesOf(c.salt), c.iterations, 64)), c.key)
            << c.password;
    }
    // An empty password is a valid input (the key is HMAC's with an empty key).
    EXPECT_EQ(pbkdf2Sha256("", bytesOf("salt"), 1, 32).size(), 32u);
}

// RFC 4231 test cases 1, 2 and 6 (a key longer than SHA-256's block). Each call sets its own key
// on the thread's context, so alternating keys must not mix.
TEST(PasswordHash, HmacSha256PublishedVectors) {
    struct Case {
        std::vector<unsigned char> key;
        std::string_view message, digest;
    };
    const Case cases[] = {
        {std::vector<unsigned char>(20, 0x0b), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {bytesOf("Jefe"), "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::vector<unsigned char>(131, 0xaa),
         "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    // The second round uses the 20-byte key right after the 131-byte one, so a leftover of the
    // long key would show in the digest.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            EXPECT_EQ(hexOf(hmacSha256(c.key, c.message)), c.digest) << c.message;
        }
    }
}

TEST(PasswordHash, RandomBytesDifferEachTime) {
    const auto a = randomBytes(32);
    const auto b = randomBytes(32);
    EXPECT_EQ(a.size(), 32u);
    // Two equal draws of 32 random bytes have a chance of 1 in 2^256, so this does not fail by
    // accident.
    EXPECT_NE(a, b);
    EXPECT_TRUE(randomBytes(0).empty());
}

TEST(PasswordHash, StoredTextVerifiesOnlyItsPassword) {
    const std::string stored = hashPassword("correct horse", 1000);
    // pbkdf2-sha256$1000$ then 16 bytes (22 characters) and 32 bytes (43 characters), no padding.
    ASSERT_TRUE(stored.starts_with("pbkdf2-sha256$1000$")) << stored;
    // Base64 carries 6 bits per character: 128 bits of salt need 22 characters and 256 bits of
    // hash need 43. With the prefix of 19 and one "$" that makes 85.
    EXPECT_EQ(stored.size(), std::string("pbkdf2-sha256$1000$").size() + 22 + 1 + 43);
    EXPECT_EQ(stored.find('='), std::string::npos);
    EXPECT_TRUE(wellFormedHash(stored));

    EXPECT_TRUE(verifyPassword("correct horse", stored));
    // Near misses: nothing typed, one letter off, another case, a trailing space. The password is
    // neither trimmed nor case-folded.
    for (const std::string_view wrong : {"", "correct horsf", "Correct horse", "correct horse "}) {
        EXPECT_FALSE(verifyPassword(wrong, stored)) << wrong;
    }
    // A new salt each time: the same password never gives the same text.
    EXPECT_NE(hashPassword("correct horse", 1000), stored);
}

TEST(PasswordHash, DefaultIterations) {
    const std::string stored = hashPassword("pw");
    EXPECT_TRUE(stored.starts_with("pbkdf2-sha256$600000$")) << stored;
    EXPECT_TRUE(verifyPassword("pw", stored));
}

TEST(PasswordHash, MalformedStoredTextVerifiesNothing) {
    const std::string salt = "AAECAwQFBgcICQoLDA0ODw";                       // bytes 0..15
    const std::string hash = "LeXlsXVwyv5K5MOZJLOnufo7pgeRwGArCU9m2bQv/i4";  // of "pw"
    const std::string good = "pbkdf2-sha256$10$" + salt + "$" + hash;
    // The cases below vary this text. If it did not verify itself, they would be refused for the
    // wrong reason and prove nothing, so the test stops here.
    ASSERT_TRUE(wellFormedHash(good));
    ASSERT_TRUE(verifyPassword("pw", good));
    // The count must be plain decimal without sign, exponent or leading zero, and neither 0 nor
    // 100000001 is accepted; the twenty nines do not even fit in 64 bits. Of the lengths, 20 salt
    // characters hold 15 bytes and 42 hash characters only 31 whole ones.
    const std::string cases[] = {
        "",
        "pbkdf2-sha256",
        "pbkdf2-sha256$10$" + salt,
        "pbkdf2-sha1$10$" + salt + "$" + hash,
        "PBKDF2-SHA256$10$" + salt + "$" + hash,
        "pbkdf2-sha256$0$" + salt + "$" + hash,
        "pbkdf2-sha256$010$" + salt + "$" + hash,
        "pbkdf2-sha256$-10$" + salt + "$" + hash,
        "pbkdf2-sha256$+10$" + salt + "$" + hash,
        "pbkdf2-sha256$1e3$" + salt + "$" + hash,
        "pbkdf2-sha256$$" + salt + "$" + hash,
        "pbkdf2-sha256$100000001$" + salt + "$" + hash,
        "pbkdf2-sha256$99999999999999999999$" + salt + "$" + hash,
        "pbkdf2-sha256$10$" + salt.substr(2) + "$" + hash,  // 15 bytes of salt
        "pbkdf2-sha256$10$" + salt + "AA$" + hash,          // 17
        "pbkdf2-sha256$10$" + salt + "$" + hash.substr(0, 42),
        "pbkdf2-sha256$10$" + salt + "==$" + hash,  // padding is not part of the stored form
        "pbkdf2-sha256$10$" + salt + "$" + hash + "=",
        "pbkdf2-sha256$10$" + salt + "$" + hash + "$",
        "pbkdf2-sha256$10$" + salt + "$" + hash + "\n",
        "pbkdf2-sha256$10$" + salt + "$*" + hash.substr(1),
        " " + good,
    };
    for (const std::string& text : cases) {
        EXPECT_FALSE(wellFormedHash(text)) << text;
        // "pw" is the right password for this salt and hash, so a malformed text must be refused
        // for its form, without an exception.
        EXPECT_FALSE(verifyPassword("pw", text)) << text;
    }
}

TEST(PasswordHash, EqualInConstantTime) {
    struct Case {
        std::vector<unsigned char> a, b;
        bool equal;
    };
    // The differences sit in the first byte, in the last, in the length and in the top bit alone;
    // a comparison that dropped any of these would call the pair equal.
    const Case cases[] = {
        {{}, {}, true},
        {{1, 2, 3}, {1, 2, 3}, true},
        {{1, 2, 3}, {0, 2, 3}, false},
        {{1, 2, 3}, {1, 2, 4}, false},
        {{1, 2, 3}, {1, 2}, false},
        {{0x80}, {0x00}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(equalInConstantTime(c.a, c.b), c.equal);
}

}  // namespace
}  // namespace velmo
