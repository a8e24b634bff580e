// How much of a text another one gives back: both split into words at white space, and the share
// of the expected words that the other has in the same order (their longest common subsequence).
#pragma once

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace liro::test {

inline std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The longest common subsequence of the two word lists over the length of `expected`; 1 when
// both are empty.
inline double wordsInOrderShare(const std::vector<std::string>& expected, const std::vector<std::string>& actual) {
  if (expected.empty()) return actual.empty() ? 1.0 : 0.0;
  std::vector<std::size_t> previous(actual.size() + 1, 0), current(actual.size() + 1, 0);
  for (const std::string& word : expected) {
    for (std::size_t j = 0; j < actual.size(); ++j) {
      current[j + 1] = word == actual[j] ? previous[j] + 1 : std::max(previous[j + 1], current[j]);
    }
    std::swap(previous, current);
  }
  return static_cast<double>(previous[actual.size()]) / static_cast<double>(expected.size());
}

}  // namespace liro::test
