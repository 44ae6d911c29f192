// The command line handed to the elevated copy of the program.
#pragma once

#include <string>
#include <vector>

namespace salvik {

/// Every element of `args`, the first included, in double quotes and joined
/// by single spaces, quoted by the Windows command-line rules so that the new
/// process splits it back into the same elements: backslashes before a quote
/// are doubled and the quote escaped, and trailing backslashes are doubled
/// before the closing quote. An ordinary element E thus gives "E".
std::wstring relaunch_parameters(const std::vector<std::wstring>& args);

}  // namespace salvik
