#pragma once
// Trimming by the Unicode White_Space property, for texts from outside
// (settings files, requirement lists) where a no-break space or a line
// separator counts as blank just like a space.

#include <string_view>

namespace corvane::text {

// `text` without leading and trailing Unicode white space. Bytes that are
// not UTF-8 are never trimmed.
std::string_view trim_unicode(std::string_view text);

}  // namespace corvane::text
