#pragma once
// The two small commands of the application shell: opening a page of the maker's website, and
// reading a small text file the user picked in a file dialog.
#include <string>
#include <string_view>

#include "util/app_handle.hpp"
#include "util/result.hpp"

namespace lib {

// Base address of the maker's website; a setting so that it can point elsewhere (tests).
inline constexpr std::string_view kDefaultWebsiteBase = "https://brevane.app/";

// Keeps only [A-Za-z0-9-./_], drops leading "/", appends to base.
std::string website_url(std::string_view base, std::string_view path);

util::Result<void> open_brevane(util::AppHandle& app, std::string_view base, std::string_view path);

// Reads the file only when a file dialog of this session returned exactly this path (each pick
// allows one read); anything else is refused so that page script cannot read arbitrary files.
util::Result<std::string> read_picked_text_file(std::string_view path);

// The checks and read without the dialog grant, for callers that hold a grant already.
util::Result<std::string> read_small_text_file(std::string_view path);

}  // namespace lib
