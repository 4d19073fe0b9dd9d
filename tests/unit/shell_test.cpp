// Fonts, start-up clip, the window's first size, update manifest, versions,
// times and signatures.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "config.h"
#include "shell/fonts.h"
#include "shell/startup.h"
#include "shell/update.h"

namespace fs = std::filesystem;
using namespace cvt::app::shell;

namespace {

// Reduces the entries to their names in order, so that one comparison checks both the selection
// and the sorting.
std::vector<std::string> names(const std::vector<FontEntry>& v) {
    std::vector<std::string> out;
    for (const auto& e : v) out.push_back(e.name);
    return out;
}

}  // namespace

// The choice rests on the last extension, whatever its case, so "Noto.Sans.Otf" passes.
// Collections (.ttc) are left out. A file called ".ttf" is a dot file without an extension and
// "ttf" has no dot, so neither counts.
TEST(Fonts, OnlyTrueTypeAndOpenTypeFilesInAnyCase) {
    auto got = pick_fonts({
        {"Arial", "/sys/Arial.TTF"},
        {"Noto", "/sys/Noto.Sans.Otf"},
        {"Coll", "/sys/coll.ttc"},
        {"Bitmap", "/sys/old.fon"},
        {"Web", "/sys/web.woff2"},
        {"Dot", "/sys/.ttf"},
        {"NoExt", "/sys/ttf"},
    });
    EXPECT_EQ(names(got), (std::vector<std::string>{"Arial", "Noto"}));
}

// Each of the first three faces differs from the last in one number: 200 against 80, 100 against
// 0, 75 against 100. The wanted face comes last in the input, so taking the first one seen would
// fail.
TEST(Fonts, OneEntryPerFamilyFromItsRegularFace) {
    auto got = pick_fonts({
        {"DejaVu Serif", "/sys/DejaVuSerif-Bold.ttf", 200, 0, 100},
        {"DejaVu Serif", "/sys/DejaVuSerif-Italic.ttf", 80, 100, 100},
        {"DejaVu Serif", "/sys/DejaVuSerifCondensed.ttf", 80, 0, 75},
        {"DejaVu Serif", "/sys/DejaVuSerif.ttf", 80, 0, 100},
    });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "DejaVu Serif");
    EXPECT_EQ(got[0].path, "/sys/DejaVuSerif.ttf");
}

// The two entries have equal numbers and differ in the final flag. The user's file is given first
// and its path also sorts first, so neither input order nor path order could produce the expected
// answer by accident.
TEST(Fonts, SystemFaceWinsATieWithTheUsersOwn) {
    auto got = pick_fonts({
        {"Arial", "/home/u/.local/share/fonts/Arial.otf", 80, 0, 100, true},
        {"Arial", "/sys/Arial.ttf", 80, 0, 100, false},
    });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].path, "/sys/Arial.ttf");
}

// A plain byte order would put "Arial", "Bold" and "Zeta" ahead of "alpha". Lower-casing is for
// comparison only: "arial" and "Arial" remain two entries with their own spelling, and "Bold"
// precedes "bold.italic" because it is a prefix of it.
TEST(Fonts, SortedByLowerCasedNameKeepingCaseVariants) {
    auto got = pick_fonts({
        {"Zeta", "/a/z.ttf"},
        {"bold.italic", "/a/bi.ttf"},
        {"alpha", "/a/a.ttf"},
        {"Bold", "/a/b.ttf"},
        {"arial", "/a/ar1.ttf"},
        {"Arial", "/a/ar2.ttf"},
        {"ΣΟΦΙΑΣ", "/a/sigma.ttf"},
    });
    EXPECT_EQ(names(got),
              (std::vector<std::string>{"alpha", "arial", "Arial", "Bold", "bold.italic", "Zeta", "ΣΟΦΙΑΣ"}));
}

TEST(StartupClip, FirstExistingFileNotAnOption) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // folder.
    fs::path dir = fs::temp_directory_path() / ("cvt-startup-" + std::to_string(::getpid()));
    fs::create_directories(dir / "folder");
    std::ofstream(dir / "clip.mp4") << "x";
    std::ofstream(dir / "-dash.mp4") << "x";
    const std::string clip = (dir / "clip.mp4").string();
    EXPECT_EQ(startup_clip_of({"--flag", clip}), clip);
    // A folder exists but is not a file, and a missing file is passed over; with no candidate left
    // the answer is nullopt.
    EXPECT_EQ(startup_clip_of({(dir / "folder").string(), (dir / "missing.mp4").string()}), std::nullopt);
    EXPECT_EQ(startup_clip_of({}), std::nullopt);
    // The working directory belongs to the whole process, so it is saved here and put back below
    // for the tests that follow.
    auto cwd = fs::current_path();
    fs::current_path(dir);
    // "-dash.mp4" exists but reads as an option; a relative path comes back as typed.
    EXPECT_EQ(startup_clip_of({"-dash.mp4", "clip.mp4"}), std::string("clip.mp4"));
    // Must come before the removal, or the process would be left standing in a deleted directory.
    fs::current_path(cwd);
    fs::remove_all(dir);
}

// Each dimension is the smaller of the configured one and the work area: on 1366x768 the width
// 1180 fits and the height 860 drops to 768. The minimum size shrinks in the same way, so on
// 800x600 it never exceeds the window itself. An area of 0x0 counts as unknown and leaves the
// configured sizes alone.
TEST(FirstWindowSize, TheConfiguredSizesWhereTheyFitElseTheWorkArea) {
    struct Case {
        int area_width, area_height;
        cvt::app::config::WindowSize want;
    };
    const Case cases[] = {
        {2560, 1440, {1180, 860, 900, 640}}, {1180, 860, {1180, 860, 900, 640}},
        {1366, 768, {1180, 768, 900, 640}},  // a laptop, no panel
        {1366, 740, {1180, 740, 900, 640}},  // a laptop with a panel
        {800, 600, {800, 600, 800, 600}},    // smaller than the minimum too
        {0, 0, {1180, 860, 900, 640}},       // no monitor known
    };
    for (const auto& c : cases) {
        // The four numbers are compared as vectors so that a failure prints all of them together.
        const auto got = cvt::app::config::first_window_size(c.area_width, c.area_height);
        EXPECT_EQ(std::vector<int>({got.width, got.height, got.min_width, got.min_height}),
                  std::vector<int>({c.want.width, c.want.height, c.want.min_width, c.want.min_height}))
            << c.area_width << "x" << c.area_height;
    }
}

// These are the semantic versioning rules. Parts compare as numbers, so 0.3.10 is above 0.3.9 and
// beta.2 is below beta.11. A pre-release ranks under its release, a word ranks above a number, and
// build metadata is ignored. A leading "v" is accepted as well.
TEST(Versions, Precedence) {
    struct Case {
        const char* a;
        const char* b;
        int want;
    } cases[] = {
        {"0.3.3", "0.3.3", 0},
        {"0.4.0", "0.3.3", 1},
        {"0.3.10", "0.3.9", 1},
        {"1.0.0-beta", "1.0.0", -1},
        {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-alpha", "1.0.0-1", 1},
        {"v0.3.3+build.5", "0.3.3", 0},
    };
    for (const auto& c : cases) {
        auto a = parse_version(c.a), b = parse_version(c.b);
        // Both must have parsed before they are dereferenced on the next line.
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        EXPECT_EQ(compare_versions(*a, *b), c.want) << c.a << " vs " << c.b;
    }
    // Rejected are too few or too many parts, a leading zero, a part that is not a number, and a
    // hyphen with no pre-release after it.
    for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-"}) {
        EXPECT_FALSE(parse_version(bad)) << bad;
    }
}

// The time stays in its own offset and is only rewritten: the hour loses its leading zero and the
// offset gains seconds. Fractions are cut to nine digits and lose trailing zeros, but keep at
// least one digit, so ".000" becomes ".0". An offset of -00:00 is written with a plus.
TEST(PublicationTime, Format) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"2025-11-02T08:30:00Z", "2025-11-02 8:30:00.0 +00:00:00"},
        {"2025-11-02T10:05:03.25-03:00", "2025-11-02 10:05:03.25 -03:00:00"},
        {"2025-01-09T23:59:59.123456789123+05:30", "2025-01-09 23:59:59.123456789 +05:30:00"},
        {"2025-01-09T00:00:00.000-00:00", "2025-01-09 0:00:00.0 +00:00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_publication_time(c.in), std::string(c.want)) << c.in;
    // A date without a time, a time without an offset, month 13 and plain words all give no value.
    for (const char* bad : {"2025-11-02", "2025-11-02T08:30:00", "2025-13-02T08:30:00Z", "yesterday"}) {
        EXPECT_FALSE(format_publication_time(bad)) << bad;
    }
}

// read_manifest has three outcomes, which is why its result is tested twice: an error for an
// unusable manifest, success holding nothing when there is no update to offer, and success holding
// a release.
TEST(Manifest, OffersOnlyANewerReleaseForThisPlatform) {
    auto current = *parse_version("0.3.3");
    const char* full = R"({"version":"0.4.0","notes":"Novedades","pub_date":"2025-11-02T08:30:00Z",
        "platforms":{"linux-x86_64":{"url":"http://h/p.tar.gz","signature":"c2ln"}}})";
    auto r = read_manifest(full, current, "linux-x86_64");
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->version, "0.4.0");
    EXPECT_EQ((*r)->notes, "Novedades");
    EXPECT_EQ((*r)->date, "2025-11-02 8:30:00.0 +00:00:00");
    EXPECT_EQ((*r)->url, "http://h/p.tar.gz");

    // Notes and publication date are optional and come back as empty strings.
    auto bare = read_manifest(R"({"version":"0.4.0","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
                              current, "linux-x86_64");
    ASSERT_TRUE(bare && *bare);
    EXPECT_EQ((*bare)->notes, "");
    EXPECT_EQ((*bare)->date, "");

    // The same version, or a release for another platform only, is a valid answer with nothing to
    // offer. It must not be reported as an error.
    for (const char* none : {R"({"version":"0.3.3","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
                             R"({"version":"0.4.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})"}) {
        auto n = read_manifest(none, current, "linux-x86_64");
        ASSERT_TRUE(n) << none;
        EXPECT_FALSE(*n) << none;
    }
    // Text that is not JSON, JSON that is not an object, and a version that does not parse are
    // errors.
    for (const char* bad : {"not json", "[]", R"({"version":"cuatro"})"}) {
        EXPECT_FALSE(read_manifest(bad, current, "linux-x86_64")) << bad;
    }
}

namespace {

// The raw Ed25519 keys with the eight-byte id that minisign writes beside them. The id is not
// derived from the key here, so two different keys can carry the same one.
struct KeyPair {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    unsigned char id[8];
};

// Every call generates new random keys; the id is id_byte repeated eight times. Calling it twice
// with the same byte therefore gives equal ids over different keys.
KeyPair make_key(unsigned char id_byte) {
    KeyPair k{};
    crypto_sign_keypair(k.pk, k.sk);
    std::memset(k.id, id_byte, 8);
    return k;
}

// The length macro counts the closing NUL that sodium writes, so the string starts one character
// or more too long and is cut back afterwards. Three input bytes, for example, reserve 5
// characters and leave 4.
std::string b64(const std::string& bin) {
    std::string out(sodium_base64_ENCODED_LEN(bin.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bin.data()), bin.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// The key line packs 2 + 8 + 32 = 42 bytes: the algorithm mark, the id and the public key. Base64
// is applied twice, first to that line and then to the whole two-line text.
std::string pubkey_text(const KeyPair& k) {
    std::string raw = "Ed" + std::string(reinterpret_cast<const char*>(k.id), 8) +
                      std::string(reinterpret_cast<const char*>(k.pk), 32);
    return b64("untrusted comment: minisign public key\n" + b64(raw) + "\n");
}

// A minisign signature file (prehashed form) as the minisign tool writes it.
std::string sign(const KeyPair& k, const std::string& data, const std::string& comment = "timestamp:1") {
    // Prehashed form: the Ed25519 signature covers the 64-byte BLAKE2b digest of the data and not
    // the data itself.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    unsigned char sig[64];
    crypto_sign_detached(sig, nullptr, digest, sizeof digest, k.sk);
    std::string sig_s(reinterpret_cast<char*>(sig), 64);
    // The second signature covers the first one followed by the trusted comment, which ties the
    // comment to this package. Changing either breaks it.
    std::string global_msg = sig_s + comment;
    unsigned char global[64];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()), global_msg.size(),
                         k.sk);
    // "ED" marks a prehashed signature, unlike the "Ed" in the public key. With the id and the
    // signature the line holds 2 + 8 + 64 = 74 bytes before encoding.
    std::string line = "ED" + std::string(reinterpret_cast<const char*>(k.id), 8) + sig_s;
    return "untrusted comment: signature\n" + b64(line) + "\ntrusted comment: " + comment + "\n" +
           b64(std::string(reinterpret_cast<char*>(global), 64)) + "\n";
}

}  // namespace

TEST(Minisign, VerifiesOnlyTheSignedPackageUnderTheRightKey) {
    // sodium_init returns 1 when the library is already initialised, so anything but a negative
    // result is fine. It has to run before keys are made.
    ASSERT_GE(sodium_init(), 0);
    // "other" differs from "key" in its id, while "same_id" shares the id and differs only in the
    // keys. The first is turned down by its id as OtherKey; the second gets past that comparison
    // and fails on the signature as Invalid.
    KeyPair key = make_key(1), other = make_key(2), same_id = make_key(1);
    auto pub = read_public_key(pubkey_text(key));
    ASSERT_TRUE(pub);
    const std::string pkg = "paquete de la versión nueva";
    const std::string good = sign(key, pkg);

    EXPECT_TRUE(verify_minisign(pkg, good, *pub));
    EXPECT_TRUE(verify_minisign(pkg, b64(good), *pub));  // as the manifest carries it

    struct Case {
        const char* what;
        std::string data;
        std::string sig;
        SignatureFault want;
    } cases[] = {
        {"tampered package", pkg + "!", good, SignatureFault::Invalid},
        {"signed by another key", pkg, sign(other, pkg), SignatureFault::OtherKey},
        {"another key under the same id", pkg, sign(same_id, pkg), SignatureFault::Invalid},
        {"trusted comment changed", pkg,
         [&] {
             // Only the comment changes, and its length stays the same. The package signature
             // still matches, so it is the second signature that has to catch this.
             std::string s = good;
             s.replace(s.find("timestamp:1"), 11, "timestamp:2");
             return s;
         }(),
         SignatureFault::Invalid},
        {"not a signature", pkg, "hola", SignatureFault::Malformed},
        {"empty", pkg, "", SignatureFault::Malformed},
    };
    for (const auto& c : cases) {
        auto r = verify_minisign(c.data, c.sig, *pub);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.want) << c.what;
    }
    EXPECT_FALSE(read_public_key("no es una clave"));
}

// Feeding the package in pieces must give the same digest as hashing it at once, whatever the
// piece size. The signature is read first, and its trusted comment then tells which version was
// signed.
TEST(Minisign, TheDigestFedInPiecesAndTheSignedVersion) {
    ASSERT_GE(sodium_init(), 0);
    KeyPair key = make_key(1);
    auto pub = read_public_key(pubkey_text(key));
    ASSERT_TRUE(pub);
    const std::string pkg(300000, 'p');
    auto sig = read_minisign(sign(key, pkg, "corvanta 0.4.0"), *pub);
    ASSERT_TRUE(sig);
    EXPECT_EQ(sig->trusted_comment, "corvanta 0.4.0");
    // Neither size divides 300000: pieces of 65536 end with one of 37856 bytes, and pieces of 7
    // end with a single byte. Each round needs a new digest object.
    for (std::size_t piece : {std::size_t{1} << 16, std::size_t{7}}) {
        MinisignDigest digest;
        for (std::size_t at = 0; at < pkg.size(); at += piece) digest.update(std::string_view(pkg).substr(at, piece));
        EXPECT_TRUE(digest.verifies(*sig, *pub)) << piece;
    }
    // Leaves out the first byte, so 299999 bytes are hashed and the signature must not match.
    MinisignDigest shorter;
    shorter.update(std::string_view(pkg).substr(1));
    EXPECT_FALSE(shorter.verifies(*sig, *pub));

    // A version counts only as a whole word between spaces or tabs, so "corvanta-0.4.0" names
    // none. A leading "v" is allowed, and repeating the same version does no harm.
    struct Case {
        const char* comment;
        const char* version;  // nullptr: names none
    } cases[] = {
        {"corvanta 0.4.0", "0.4.0"},
        {"timestamp:1700000000\tfile:pkg.tar.gz\thashed", nullptr},
        {"v1.0.0-beta.2\tcorvanta", "1.0.0-beta.2"},
        {"corvanta 0.4.0 v0.4.0", "0.4.0"},
        {"corvanta 0.4.0 0.1.0", nullptr},  // two different versions
        {"", nullptr},
        {"corvanta-0.4.0", nullptr},
    };
    for (const auto& c : cases) {
        auto v = signed_version(c.comment);
        // No version is turned into an empty string on both sides, so one comparison covers the
        // cases with and without a version.
        EXPECT_EQ(v ? version_text(*v) : "", c.version ? c.version : "") << c.comment;
    }
}
