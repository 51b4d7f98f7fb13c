// One entry of a list prompt and the prompt's modes, shared by the screen
// and the line pickers.
#pragma once

#include <string>

namespace quarlo::terminal {

struct SelectItem {
  std::string label;   // the entry itself
  std::string detail;  // shown under the label; empty for none
  std::string header;  // group title shown above the entry; empty for none
};

enum class SelectMode { Single, Multi, YesNo };

}  // namespace quarlo::terminal
