#pragma once
// The updater's pure parts: release manifest, versions, publication times
// and minisign signatures. Nothing here touches the network or the disk.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sodium.h>
#include <tl/expected.hpp>

namespace cvt::app::shell {

// major.minor.patch with an optional pre-release ("-beta.2") and build part.
struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;
    std::string build;
};
std::optional<Version> parse_version(std::string_view text);
// Semantic-version precedence; the build part does not count.
int compare_versions(const Version& a, const Version& b);
std::string version_text(const Version& v);

// An RFC 3339 time ("2025-11-02T08:30:00Z", "...T10:05:03.25-03:00") written
// as "2025-11-02 8:30:00.0 +00:00:00", keeping the offset it was given with.
std::optional<std::string> format_publication_time(std::string_view rfc3339);

struct Release {
    std::string version;  // as the manifest writes it
    std::string notes;
    std::string date;  // formatted, or empty
    std::string url;
    std::string signature;  // the .minisig file's text
};

// The release the manifest offers to `platform` when it is newer than
// `current`; nothing when it offers none (an older or equal version, or no
// entry for this platform). Fails with the reason for a manifest that cannot
// be read.
tl::expected<std::optional<Release>, std::string> read_manifest(std::string_view json, const Version& current,
                                                                std::string_view platform);

struct PublicKey {
    std::uint8_t key_id[8]{};
    std::uint8_t key[32]{};
};
// The Base64 text of a minisign public-key file (or the key line alone).
std::optional<PublicKey> read_public_key(std::string_view text);

enum class SignatureFault { Malformed, OtherKey, Invalid };

// A minisign signature (the prehashed "ED" form: Ed25519 over the BLAKE2b-512
// of the data) whose key id is the key's and whose trusted comment carries a
// valid global signature: all that can be checked before the data is at hand.
struct MinisignSignature {
    std::uint8_t signature[64]{};
    std::string trusted_comment;
};
// `signature` is the .minisig text or its Base64.
tl::expected<MinisignSignature, SignatureFault> read_minisign(std::string_view signature, const PublicKey& key);

// The BLAKE2b-512 of the data, fed in pieces, so a package is checked as it
// is read rather than held whole.
class MinisignDigest {
public:
    MinisignDigest();
    void update(std::string_view piece);
    // Whether the data fed so far is what `signature` signs; ends the digest.
    bool verifies(const MinisignSignature& signature, const PublicKey& key);

private:
    bool ready_ = false;
    crypto_generichash_state state_;
};

// read_minisign and a digest of the whole data in one call.
tl::expected<void, SignatureFault> verify_minisign(std::string_view data, std::string_view signature,
                                                   const PublicKey& key);

// The version a signed trusted comment names: its words (split at spaces and
// tabs) that read as a version, all equal ("corvanta 0.4.0"). Nothing when
// it names none, or two different ones.
std::optional<Version> signed_version(std::string_view trusted_comment);

std::optional<std::string> base64_decode(std::string_view text);

}  // namespace cvt::app::shell
