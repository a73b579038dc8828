// Local paths as texts, the way profiles write them: both "/" and "\" separate
// elements (a profile written on Windows holds backslashes).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace quill::local {

// The platform's separator: "\" on Windows, "/" elsewhere.
char PathSeparator();

// The elements joined by separator, with doubled separators and "." elements
// removed. A leading separator stays. With "\" (Windows' rules) both "/" and
// "\" separate, and the doubled separator that begins a network path
// (\\server\share) stays.
std::string JoinClean(std::initializer_list<std::string_view> elements, char separator);
// The same with the platform's separator.
std::string JoinClean(std::initializer_list<std::string_view> elements);

// The last element, trailing separators ignored: "D:\web\release\" gives
// "release". "/" alone gives "/", and an empty text ".".
std::string LastElement(std::string_view path);

}  // namespace quill::local
