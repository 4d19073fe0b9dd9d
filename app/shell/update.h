#pragma once
// The updater's pure parts: release manifest, versions, publication times
// and minisign signatures. Nothing here touches the network or the disk.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// Verifies a minisign signature (the prehashed "ED" form: Ed25519 over the
// BLAKE2b-512 of the data) and its trusted comment's global signature.
// `signature` is the .minisig text or its Base64.
tl::expected<void, SignatureFault> verify_minisign(std::string_view data, std::string_view signature,
                                                   const PublicKey& key);

std::optional<std::string> base64_decode(std::string_view text);

}  // namespace cvt::app::shell
