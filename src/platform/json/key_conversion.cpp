#include "platform/json/key_conversion.hpp"

#include <cctype>
#include <vector>

namespace quib::platform::json {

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
    const auto word = middle.substr(start, end == std::string_view::npos ? std::string_view::npos
                                                                         : end - start);
    if (!word.empty()) words.push_back(word);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (words.size() <= 1) return std::string(key);

  std::string result(leading);
  for (std::size_t i = 0; i < words.size(); ++i) {
    for (std::size_t j = 0; j < words[i].size(); ++j) {
      const auto c = static_cast<unsigned char>(words[i][j]);
      const bool upper = i > 0 && j == 0;
      result.push_back(static_cast<char>(upper ? std::toupper(c) : std::tolower(c)));
    }
  }
  result.append(trailing);
  return result;
}

bool convertedKeyEquals(std::string_view key, std::string_view name) {
  const auto first = key.find_first_not_of('_');
  if (first == std::string_view::npos) return key == name;
  const auto last = key.find_last_not_of('_');
  const std::string_view middle = key.substr(first, last - first + 1);
  // A middle part without "_" is one word: the key stays as it is.
  if (middle.find('_') == std::string_view::npos) return key == name;

  std::size_t pos = 0;
  const auto put = [&](char c) {
    if (pos >= name.size() || name[pos] != c) return false;
    ++pos;
    return true;
  };
  for (std::size_t i = 0; i < first; ++i) {
    if (!put('_')) return false;
  }
  std::size_t wordIndex = 0;
  std::size_t posInWord = 0;
  for (const char ch : middle) {
    if (ch == '_') {
      if (posInWord > 0) {
        ++wordIndex;
        posInWord = 0;
      }
      continue;
    }
    const auto c = static_cast<unsigned char>(ch);
    const char out =
        static_cast<char>(wordIndex > 0 && posInWord == 0 ? std::toupper(c) : std::tolower(c));
    ++posInWord;
    if (!put(out)) return false;
  }
  for (std::size_t i = last + 1; i < key.size(); ++i) {
    if (!put('_')) return false;
  }
  return pos == name.size();
}

}  // namespace quib::platform::json
