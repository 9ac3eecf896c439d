#include "platform/json/key_conversion.hpp"

#include <vector>

namespace quib::platform::json {

namespace {

// ASCII case mapping: bytes of other scripts (UTF-8 sequences) stay as they
// are, whatever the process's locale, and no library call is made per byte.
constexpr char lowerASCII(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char upperASCII(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Where the key's part between its leading and trailing underscores begins
// and ends (end exclusive); begin == key.size() when it is all underscores.
// Plain loops: these run for every member of every record decoded.
struct Middle {
  std::size_t begin;
  std::size_t end;
  bool hasUnderscore;
};
constexpr Middle middleOf(std::string_view key) {
  std::size_t begin = 0;
  while (begin < key.size() && key[begin] == '_') ++begin;
  std::size_t end = key.size();
  while (end > begin && key[end - 1] == '_') --end;
  bool hasUnderscore = false;
  for (std::size_t i = begin; i < end && !hasUnderscore; ++i) hasUnderscore = key[i] == '_';
  return {begin, end, hasUnderscore};
}

}  // namespace

std::string convertFromSnakeCase(std::string_view key) {
  const auto first = key.find_first_not_of('_');
  if (first == std::string_view::npos) return std::string(key);
  const auto last = key.find_last_not_of('_');
  const std::string_view leading = key.substr(0, first);
  const std::string_view middle = key.substr(first, last - first + 1);
  const std::string_view trailing = key.substr(last + 1);

  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (start <= middle.size()) {
    const auto end = middle.find('_', start);
    const auto word =
        middle.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!word.empty()) words.push_back(word);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (words.size() <= 1) return std::string(key);

  std::string result(leading);
  for (std::size_t i = 0; i < words.size(); ++i) {
    for (std::size_t j = 0; j < words[i].size(); ++j) {
      const char c = words[i][j];
      result.push_back(i > 0 && j == 0 ? upperASCII(c) : lowerASCII(c));
    }
  }
  result.append(trailing);
  return result;
}

bool convertedKeyEquals(std::string_view key, std::string_view name) {
  // The conversion only drops underscores and changes case: a longer name, or
  // one whose first letter differs in more than case, never matches.
  if (name.size() > key.size()) return false;
  if (!key.empty() && !name.empty() && lowerASCII(key.front()) != lowerASCII(name.front()))
    return false;
  const Middle middle = middleOf(key);
  // A middle part without "_" (or none at all) is one word: the key stays as it is.
  if (!middle.hasUnderscore) return key == name;

  std::size_t pos = 0;
  const auto put = [&](char c) {
    if (pos >= name.size() || name[pos] != c) return false;
    ++pos;
    return true;
  };
  for (std::size_t i = 0; i < middle.begin; ++i) {
    if (!put('_')) return false;
  }
  std::size_t wordIndex = 0;
  std::size_t posInWord = 0;
  for (std::size_t i = middle.begin; i < middle.end; ++i) {
    const char ch = key[i];
    if (ch == '_') {
      if (posInWord > 0) {
        ++wordIndex;
        posInWord = 0;
      }
      continue;
    }
    const char out = wordIndex > 0 && posInWord == 0 ? upperASCII(ch) : lowerASCII(ch);
    ++posInWord;
    if (!put(out)) return false;
  }
  for (std::size_t i = middle.end; i < key.size(); ++i) {
    if (!put('_')) return false;
  }
  return pos == name.size();
}

std::size_t convertedKeyLength(std::string_view key) {
  const Middle middle = middleOf(key);
  if (!middle.hasUnderscore) return key.size();
  std::size_t underscores = 0;
  for (std::size_t i = middle.begin; i < middle.end; ++i) underscores += key[i] == '_';
  return key.size() - underscores;
}

}  // namespace quib::platform::json
