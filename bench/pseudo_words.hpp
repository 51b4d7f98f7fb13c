#pragma once

#include <string>

namespace quarlo::bench {

// A pseudo-word of 3 to 9 letters from a vocabulary of many thousand words,
// the next one each call: `seed` is advanced. The same seed gives the same
// words on every machine.
inline std::string pseudo_word(unsigned& seed) {
  seed = seed * 1103515245u + 12345u;
  const unsigned w = (seed >> 8) % 20000;
  std::string out;
  const unsigned length = 3 + w % 7;
  for (unsigned i = 0; i < length; ++i) {
    out.push_back(static_cast<char>('a' + (w * 7 + i * 13 + (w >> 3) * i) % 26));
  }
  return out;
}

}  // namespace quarlo::bench
