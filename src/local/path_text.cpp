#include "local/path_text.h"

#include "local/platform.h"

namespace quill::local {

namespace {

bool IsAnySeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

char PathSeparator() { return platform::PathSeparator(); }

std::string JoinClean(std::initializer_list<std::string_view> elements) { return JoinClean(elements, PathSeparator()); }

std::string JoinClean(std::initializer_list<std::string_view> elements, char separator) {
  // A '\\' separator selects Windows' rules, under which '/' separates as well.
  const bool windows_rules = separator == '\\';
  auto IsSeparator = [&](char c) { return c == separator || (windows_rules && c == '/'); };
  std::string joined;
  for (std::string_view element : elements) {
    if (element.empty()) continue;
    if (!joined.empty()) joined += separator;
    joined += element;
  }
  if (joined.empty()) return "";
  std::string clean;
  if (IsSeparator(joined.front())) clean += separator;
  // A network path (\\server\share) keeps the doubled separator it begins with.
  if (windows_rules && joined.size() > 1 && IsSeparator(joined[0]) && IsSeparator(joined[1])) clean += separator;
  for (std::size_t at = 0; at < joined.size();) {
    std::size_t end = at;
    while (end < joined.size() && !IsSeparator(joined[end])) ++end;
    std::string_view element = std::string_view(joined).substr(at, end - at);
    if (!element.empty() && element != ".") {
      // No separator is added right after the leading ones: "/" and "srv" give "/srv".
      if (!clean.empty() && !IsSeparator(clean.back())) clean += separator;
      clean += element;
    }
    // This steps past the separator; the loop ends once at passes the text's end.
    at = end + 1;
  }
  // A text of only "." elements, such as {"."}, becomes "."; a leading separator keeps clean from
  // being empty.
  return clean.empty() ? "." : clean;
}

std::string LastElement(std::string_view path) {
  if (path.empty()) return ".";
  std::size_t end = path.size();
  while (end > 0 && IsAnySeparator(path[end - 1])) --end;
  // For example, "/" or "//" gives back "/".
  if (end == 0) return std::string(1, path.front());
  std::size_t begin = end;
  while (begin > 0 && !IsAnySeparator(path[begin - 1])) --begin;
  return std::string(path.substr(begin, end - begin));
}

}  // namespace quill::local
