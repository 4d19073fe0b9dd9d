/*
 * Draws bytes from the kernel with getrandom and turns them into printable text. Both random_hex
 * and make_invoke_key fill a buffer through random_bytes, then encode it as hexadecimal or Z85. No
 * state is kept between calls.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace cvt::platform {

void random_bytes(std::uint8_t* out, std::size_t n) {
    std::size_t got = 0;
    // One call may give fewer bytes than asked, so the next continues at out + got.
    while (got < n) {
        ssize_t r = getrandom(out + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            std::abort();
        }
        got += static_cast<std::size_t>(r);
    }
}

std::string z85_encode(const std::uint8_t* data, std::size_t n) {
    static constexpr char kAlphabet[] =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
    std::string out;
    out.reserve(n / 4 * 5);
    for (std::size_t i = 0; i + 4 <= n; i += 4) {
        std::uint32_t v = (std::uint32_t{data[i]} << 24) | (std::uint32_t{data[i + 1]} << 16) |
                          (std::uint32_t{data[i + 2]} << 8) | std::uint32_t{data[i + 3]};
        char chunk[5];
        // The remainder is the lowest digit, so the chunk fills from its end: v = 86 gives
        // "00011".
        for (int k = 4; k >= 0; --k) {
            chunk[k] = kAlphabet[v % 85];
            v /= 85;
        }
        out.append(chunk, 5);
    }
    return out;
}

std::string random_hex(std::size_t n_bytes) {
    std::string raw(n_bytes, '\0');
    random_bytes(reinterpret_cast<std::uint8_t*>(raw.data()), n_bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(n_bytes * 2);
    for (unsigned char b : raw) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

std::string make_invoke_key() {
    // Four groups of 4 bytes, hence 4 * 5 = 20 characters.
    std::uint8_t bytes[16];
    random_bytes(bytes, sizeof bytes);
    return z85_encode(bytes, sizeof bytes);
}

}  // namespace cvt::platform
