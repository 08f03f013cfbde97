#pragma once

#include <unordered_set>
#include <vector>

namespace norv {

struct ImageEntry;

// The entries a list holds, for a pass over every image that asks of each whether the list holds
// it: a search of the list per image made such a pass over ten thousand views quadratic.
inline std::unordered_set<const ImageEntry*> entrySet(const std::vector<ImageEntry*>& list)
{
    return {list.begin(), list.end()};
}

} // namespace norv
