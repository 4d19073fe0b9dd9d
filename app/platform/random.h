#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace cvt::platform {

// Fills the buffer from the kernel's generator; aborts only if the kernel
// refuses outright (there is no sound fallback for key material).
void random_bytes(std::uint8_t* out, std::size_t n);

// ZeroMQ Z85: each 4-byte group, read big-endian, gives 5 characters.
// The length must be a multiple of 4.
std::string z85_encode(const std::uint8_t* data, std::size_t n);

// n_bytes from the kernel's generator as lower-case hexadecimal: secrets
// and unguessable names.
std::string random_hex(std::size_t n_bytes);

// A fresh 20-character key for the page's command channel.
std::string make_invoke_key();

}  // namespace cvt::platform
