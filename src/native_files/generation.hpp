#pragma once
// The account generation as the native file bridge names it. The counter itself belongs to the
// file operations below this layer (sftp/generation.hpp); this header only gives it the bridge's
// names, so the bridge reads it downward and never the other way round.
#include "sftp/generation.hpp"

namespace native_files {

using sftp::bump_generation;
using sftp::generation;

}  // namespace native_files
