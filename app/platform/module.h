#pragma once
// Code loaded while the program runs, from a file beside its executable.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace cvt::platform {

// Loads "<stem>.so" from the executable's folder, resolving every symbol at
// once so that a module that does not fit this executable fails here and
// not halfway through. Never unloaded. The error says which file and why.
tl::expected<void*, std::string> load_program_module(std::string_view stem);

// The address of a symbol of a loaded module; null when it has none.
void* module_symbol(void* module, const char* name);

}  // namespace cvt::platform
