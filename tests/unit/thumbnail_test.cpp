// Decoding the thumbnail image the page sends.
#include <gtest/gtest.h>

#include <string>

#include "thumbnail/thumbnail.h"

namespace {

using cvt::thumbnail::decode_image;

// The error texts are compared whole, so a change of wording in decode_image has to be made here
// too.
constexpr const char* kIncompleteText = "La imagen llegó incompleta.";
constexpr const char* kBadImage = "La imagen llegó mal codificada.";
constexpr const char* kEmptyText = "La miniatura llegó vacía.";

// Packs three bytes into 24 bits and writes them as four 6-bit letters, so the size test below has
// input of any length. "hol" becomes "aG9s".
std::string encode(const std::string& bytes) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended over
        // its neighbours.
        const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += abc[(n >> s) & 63];
    }
    // One or two bytes can be left over; they give two or three letters, filled up to four with
    // equals signs.
    if (bytes.size() - i == 1) {
        const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        out += std::string{abc[(n >> 18) & 63], abc[(n >> 12) & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        const unsigned n =
            (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += std::string{abc[(n >> 18) & 63], abc[(n >> 12) & 63], abc[(n >> 6) & 63], '='};
    }
    return out;
}

TEST(DecodeImage, Cases) {
    struct Case {
        const char* what;
        std::string text;
        // Serves both outcomes; ok says which of the two it holds.
        std::string result;  // decoded bytes, or the error text
        bool ok;
    };
    // CR, LF and space are skipped, but a tab is refused. In "aG9=" the 9 is 61, binary 111101,
    // whose two low bits belong to no byte, so it decodes like "aG8=". Letters that don't fill a
    // group of four are incomplete, while a full group with misplaced padding is badly encoded.
    const Case cases[] = {
        {"plain", "aG9sYQ==", "hola", true},
        {"one pad", "aG9sYXM=", "holas", true},
        {"no pad", "aG9s", "hol", true},
        {"lines with CR LF and spaces", "aG9s\r\nYW11\n bmRv", "holamundo", true},
        {"padded group followed by more", "aG8=aG8=", "hoho", true},
        {"unused low bits not checked", "aG9=", "ho", true},
        {"data URL", "data:image/png;base64,aG9sYQ==", "hola", true},
        {"data URL not base64", "data:image/png,hola", kBadImage, false},
        {"tab", "aG9\tYQ==", kBadImage, false},
        {"five characters", "aG9sY", kIncompleteText, false},
        {"three pads", "a===", kBadImage, false},
        {"pad first", "=aGV", kBadImage, false},
        {"pad second", "a=GV", kBadImage, false},
        {"character after pad", "aG=s", kBadImage, false},
        {"outside the alphabet", "aG9-", kBadImage, false},
        {"URL-safe alphabet refused", "aG9_", kBadImage, false},
        {"empty", "", kEmptyText, false},
        {"spaces only", "  \r\n ", kEmptyText, false},
    };
    for (const auto& c : cases) {
        const auto r = decode_image(c.text);
        // Must stop the test on a mismatch, because the next line reads the value or the error
        // according to c.ok.
        ASSERT_EQ(r.has_value(), c.ok) << c.what;
        EXPECT_EQ(c.ok ? *r : r.error(), c.result) << c.what;
    }
}

TEST(DecodeImage, TwoMebibyteLimit) {
    // The limit itself is accepted and one byte more is not. Both inputs encode to 699051 groups,
    // since 2097152 leaves two bytes over and 2097153 divides by three, so the encoded length
    // alone can't tell them apart.
    const std::string limit(2097152, '\x5A');
    const auto at = decode_image(encode(limit));
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(*at, limit);
    const auto over = decode_image(encode(limit + "x"));
    ASSERT_FALSE(over.has_value());
    // One byte over still rounds to 2.0 MB in the message.
    EXPECT_EQ(over.error(), "La miniatura pesa 2.0 MB y el tope son 2 MB. Baja la calidad o simplifica lo que se ve.");
}

TEST(DecodeImage, ProposedName) {
    EXPECT_EQ(cvt::thumbnail::proposed_name("tiktok", 1080, 1920), "miniatura-tiktok-1080x1920.jpg");
}

}  // namespace
