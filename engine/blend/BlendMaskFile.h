#pragma once

#include "engine/blend/BlendMask.h"

#include <string>
#include <vector>

namespace norv::QMRenderer {

// The seam masks of a render kept in a file, so that the tasks of a banded render blend through
// the seams cut once instead of each cutting them again. A mask is two values in long runs: its
// rows are kept run-length coded. `identity` names what the masks belong to (the plan and the
// canvas); a file of another identity is not read.

// Writes the masks under a temporary name beside `path` and puts the file in its place once
// whole. False with the reason in `error`.
bool writeBlendMasks(const std::string& path, const std::string& identity, const std::vector<BlendMask>& masks,
                     std::string* error = nullptr);

// Reads the masks of `identity` from `path`. False, with `masks` empty, when the file is missing,
// of another identity, or damaged (every count and run is checked against the masks' sizes).
// Throws std::bad_alloc when a mask cannot be had.
bool readBlendMasks(const std::string& path, const std::string& identity, std::vector<BlendMask>& masks);

} // namespace norv::QMRenderer
