#pragma once

// The names a source file includes in quotes ("engine/…"), in order: what tests of the layers'
// boundaries follow from file to file.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace norv::testsupport {

inline std::vector<std::string> quotedIncludes(const std::filesystem::path& file)
{
    std::vector<std::string> names;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const auto hash = line.find_first_not_of(" \t");
        if (hash == std::string::npos || line.compare(hash, 8, "#include") != 0) continue;
        const auto open = line.find('"', hash);
        const auto close = open == std::string::npos ? open : line.find('"', open + 1);
        if (close != std::string::npos) names.push_back(line.substr(open + 1, close - open - 1));
    }
    return names;
}

} // namespace norv::testsupport
