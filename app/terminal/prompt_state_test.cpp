#include "app/terminal/prompt_state.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>

namespace quarlo::terminal::tui {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

KeyEvent press(Key key) { return KeyEvent{.key = key}; }
KeyEvent letter(char32_t c, bool ctrl = false) {
  return KeyEvent{.key = Key::Char, .ch = c, .ctrl = ctrl};
}

Result<std::size_t> rows12() { return std::size_t{12}; }

// What row `row` of the frame shows once drawn: its characters without
// styles, the blanks that fill it out to the right dropped.
std::string row_text(const Frame& frame, std::size_t row) {
  const std::string drawn = frame.render();
  const std::string start = "\x1b[" + std::to_string(row + 1) + ";1H";
  std::size_t at = drawn.find(start);
  if (at == std::string::npos) return "";
  const std::size_t end = drawn.find("\x1b[0m\x1b[K", at);
  std::string out;
  for (at += start.size(); at < end;) {
    if (drawn[at] == '\x1b') {
      at = drawn.find('m', at) + 1;
    } else {
      out += drawn[at++];
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A list whose entries lie in pages of their own, which can be made
// unreadable outside a window: reading an entry outside it ends the process
// with SIGSEGV.
class FencedList {
 public:
  explicit FencedList(std::size_t count)
      : count_(count), page_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) {
    bytes_ = (count * sizeof(SelectItem) + page_ - 1) / page_ * page_;
    void* memory =
        ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) std::abort();
    items_ = static_cast<SelectItem*>(memory);
    for (std::size_t i = 0; i < count; ++i) {
      new (items_ + i) SelectItem{"session " + std::to_string(i), "/home/u/project · 4 messages",
                                  i % 1000 == 0 ? "[Older] (1000 sessions)" : ""};
    }
  }
  ~FencedList() {
    readable_only(0, count_);
    for (std::size_t i = 0; i < count_; ++i) items_[i].~SelectItem();
    ::munmap(items_, bytes_);
  }
  FencedList(const FencedList&) = delete;
  FencedList& operator=(const FencedList&) = delete;

  std::span<const SelectItem> items() const { return {items_, count_}; }

  // Leaves only the pages that hold entries `from` to `to` (exclusive)
  // readable.
  void readable_only(std::size_t from, std::size_t to) {
    char* base = reinterpret_cast<char*>(items_);
    const std::size_t low = from * sizeof(SelectItem) / page_ * page_;
    const std::size_t high =
        std::min(bytes_, (to * sizeof(SelectItem) + page_ - 1) / page_ * page_);
    if (::mprotect(base, low, PROT_NONE) != 0 ||
        ::mprotect(base + low, high - low, PROT_READ | PROT_WRITE) != 0 ||
        ::mprotect(base + high, bytes_ - high, PROT_NONE) != 0) {
      std::abort();
    }
  }

 private:
  SelectItem* items_ = nullptr;
  std::size_t count_;
  std::size_t page_;
  std::size_t bytes_ = 0;
};

TEST(ListKey, MovesWrapsAndStopsAtPageEnds) {
  ListState s{.cursor = 0, .marks = std::vector<bool>(20, false)};
  auto key = [&](KeyEvent k) { return *list_key(s, k, SelectMode::Single, 20, rows12); };
  key(press(Key::Up));
  EXPECT_EQ(s.cursor, 19u);
  key(press(Key::Down));
  EXPECT_EQ(s.cursor, 0u);
  key(press(Key::PageDown));  // a page is 12 - 4 rows
  EXPECT_EQ(s.cursor, 8u);
  key(press(Key::PageDown));
  key(press(Key::PageDown));
  EXPECT_EQ(s.cursor, 19u);
  key(press(Key::PageUp));
  EXPECT_EQ(s.cursor, 11u);
  key(press(Key::Home));
  key(press(Key::PageUp));
  EXPECT_EQ(s.cursor, 0u);
  key(letter(U'j'));
  EXPECT_EQ(s.cursor, 1u);
  // y, n, Space, a and i do nothing in Single mode; Enter takes the cursor.
  for (char32_t c : {U'y', U'n', U' ', U'a', U'i'}) EXPECT_FALSE(key(letter(c)).done);
  auto enter = key(press(Key::Enter));
  EXPECT_TRUE(enter.done);
  EXPECT_THAT(*enter.result, ElementsAre(1));
}

TEST(ListKey, MarksInMultiModeAndCancels) {
  ListState s{.cursor = 1, .marks = std::vector<bool>(3, false)};
  auto key = [&](KeyEvent k) { return *list_key(s, k, SelectMode::Multi, 3, rows12); };
  EXPECT_THAT(*key(press(Key::Enter)).result, ::testing::IsEmpty());  // nothing marked
  key(letter(U' '));
  key(letter(U'i'));
  EXPECT_THAT(s.marks, ElementsAre(true, false, true));
  key(letter(U'a'));  // some unmarked: mark all
  EXPECT_THAT(s.marks, ElementsAre(true, true, true));
  key(letter(U'a'));  // all marked: clear
  EXPECT_THAT(s.marks, ElementsAre(false, false, false));
  key(letter(U' '));
  EXPECT_THAT(*key(press(Key::Enter)).result, ElementsAre(1));
  EXPECT_FALSE(key(letter(U'C', true)).done);  // only a lower-case c cancels
  for (KeyEvent k : {letter(U'q'), letter(U'Q'), press(Key::Esc), letter(U'c', true)}) {
    auto step = key(k);
    EXPECT_TRUE(step.done);
    EXPECT_FALSE(step.result);
  }
  ListState yes{.cursor = 1, .marks = {false, false}};
  EXPECT_THAT(*list_key(yes, letter(U'Y'), SelectMode::YesNo, 2, rows12)->result, ElementsAre(0));
  EXPECT_THAT(*list_key(yes, letter(U'n'), SelectMode::YesNo, 2, rows12)->result, ElementsAre(1));
}

TEST(ListKey, APageKeyFailsWithTheTerminal) {
  ListState s{.cursor = 0, .marks = {false}};
  auto broken = []() -> Result<std::size_t> { return fail("no size", "OSError"); };
  EXPECT_FALSE(list_key(s, press(Key::PageDown), SelectMode::Single, 1, broken));
}

TEST(ListFrame, CompactBelowTenRows) {
  const SelectItem items[] = {{"one", "detail one", "[Today] (2 sessions)"}, {"two", "", ""}};
  ListState s{.cursor = 0, .marks = {false, false}};
  Frame tall = list_frame("Pick:", items, SelectMode::Multi, s, {10, 40}, Lang::en);
  EXPECT_EQ(row_text(tall, 0), "Pick:");
  // The highlight symbol goes in front of the row's first line.
  EXPECT_EQ(row_text(tall, 2), "› [Today] (2 sessions)");
  EXPECT_EQ(row_text(tall, 3), "  [ ] one");
  EXPECT_EQ(row_text(tall, 4), "      detail one");
  EXPECT_EQ(row_text(tall, 5), "  [ ] two");
  EXPECT_THAT(row_text(tall, 8), HasSubstr("────"));
  EXPECT_THAT(row_text(tall, 9), HasSubstr("Space select"));

  Frame small = list_frame("Pick:", items, SelectMode::Multi, s, {9, 40}, Lang::en);
  EXPECT_EQ(row_text(small, 1), "› [ ] one");
  EXPECT_EQ(row_text(small, 2), "  [ ] two");
  EXPECT_THAT(row_text(small, 8), HasSubstr("Space select"));
  EXPECT_THAT(row_text(small, 7), ::testing::IsEmpty());  // no rule
}

TEST(ListFrame, KeepsTheCursorInView) {
  std::vector<SelectItem> items;
  for (int i = 0; i < 30; ++i) items.push_back({"item " + std::to_string(i), "d", ""});
  ListState s{.cursor = 20, .marks = std::vector<bool>(30, false)};
  Frame frame = list_frame("Pick:", items, SelectMode::Single, s, {12, 30}, Lang::en);
  // 8 list rows, two per entry: the cursor's entry is the last one shown.
  EXPECT_EQ(s.offset, 17u);
  EXPECT_EQ(row_text(frame, 8), "› item 20");
  s.cursor = 3;
  list_frame("Pick:", items, SelectMode::Single, s, {12, 30}, Lang::en);
  EXPECT_EQ(s.offset, 3u);
  // A tiny screen still draws one list row.
  Frame tiny = list_frame("Pick:", items, SelectMode::Single, s, {2, 20}, Lang::en);
  EXPECT_EQ(row_text(tiny, 1), "› item 3");
}

TEST(ListFrame, ScrollsOverEntriesOfMixedHeights) {
  // A header over every third entry and a detail under each: 3, 2, 2, 3, ...
  // rows, in a list band of 6 rows.
  std::vector<SelectItem> items;
  for (int i = 0; i < 30; ++i) {
    items.push_back({"item " + std::to_string(i), "d", i % 3 == 0 ? "head" : ""});
  }
  ListState s{.cursor = 29, .marks = std::vector<bool>(30, false)};
  Frame end = list_frame("Pick:", items, SelectMode::Single, s, {10, 30}, Lang::en);
  EXPECT_EQ(s.offset, 28u);  // 27 would need 7 rows
  EXPECT_EQ(row_text(end, 2), "  item 28");
  EXPECT_EQ(row_text(end, 4), "› item 29");
  s.cursor = 27;
  Frame up = list_frame("Pick:", items, SelectMode::Single, s, {10, 30}, Lang::en);
  EXPECT_EQ(s.offset, 27u);
  EXPECT_EQ(row_text(up, 2), "› head");
  s.cursor = 0;
  list_frame("Pick:", items, SelectMode::Single, s, {10, 30}, Lang::en);
  EXPECT_EQ(s.offset, 0u);
  s.cursor = 4;  // entries 3 and 4 take 5 rows; with 2 they would take 7
  list_frame("Pick:", items, SelectMode::Single, s, {10, 30}, Lang::en);
  EXPECT_EQ(s.offset, 3u);
}

TEST(ListFrame, AKeyReadsOnlyTheEntriesNearTheView) {
  // 20,000 entries on a 40-row screen, all but the entries around the view
  // unreadable at each key: drawing the whole list again for a key reads
  // the others and the child dies. Its exit code says how it ended.
  auto walk = []() -> int {
    constexpr std::size_t kCount = 20000;
    constexpr std::size_t kNear = 64;  // more entries than fit on the screen
    FencedList list(kCount);
    ListState s{.cursor = 0, .marks = std::vector<bool>(kCount, false)};
    auto rows40 = []() -> Result<std::size_t> { return std::size_t{40}; };
    struct Step {
      KeyEvent key;
      std::size_t cursor;  // where the key leaves the cursor
    };
    const Step steps[] = {{press(Key::End), kCount - 1}, {letter(U'j'), 0},
                          {press(Key::Up), kCount - 1},  {press(Key::Home), 0},
                          {press(Key::PageDown), 36},    {letter(U'k'), 35},
                          {press(Key::End), kCount - 1}, {letter(U' '), kCount - 1}};
    for (const Step& step : steps) {
      list.readable_only(step.cursor > kNear ? step.cursor - kNear : 0, step.cursor + kNear);
      if (!list_key(s, step.key, SelectMode::Multi, kCount, rows40)) return 2;
      Frame frame = list_frame("Pick:", list.items(), SelectMode::Multi, s, {40, 120}, Lang::en);
      const std::string label = "session " + std::to_string(step.cursor) + "\x1b";
      if (s.cursor != step.cursor || frame.render().find(label) == std::string::npos) {
        std::fprintf(stderr, "the cursor is not on entry %zu\n", step.cursor);
        return 3;
      }
    }
    return 0;
  };
  EXPECT_EXIT(std::exit(walk()), ::testing::ExitedWithCode(0), "");
}

TEST(TextKey, EditsByCharacters) {
  TextState s;
  bool cancelled = false;
  auto type = [&](KeyEvent k) { return text_key(s, Event{.key = k}, cancelled); };
  for (char32_t c : {U'a', U'全', U'b'}) type(letter(c));
  type(press(Key::Left));
  type(press(Key::Backspace));  // removes 全
  EXPECT_EQ(text_of(s.chars), "ab");
  type(press(Key::Home));
  type(press(Key::Delete));
  EXPECT_EQ(text_of(s.chars), "b");
  type(letter(U'x', true));  // Control+x inserts nothing
  type(KeyEvent{.key = Key::Char, .ch = U'y', .alt = true});
  type(press(Key::Tab));
  type(letter(U'q'));  // an ordinary character here
  EXPECT_EQ(text_of(s.chars), "qb");
  EXPECT_EQ(s.cursor, 1u);
  type(letter(U'u', true));
  EXPECT_EQ(text_of(s.chars), "b");
  EXPECT_EQ(s.cursor, 0u);
  text_key(s, Event{.type = Event::Type::Paste, .paste = "x\n\ty\x1b[31m"}, cancelled);
  EXPECT_EQ(text_of(s.chars), "x y [31mb");
  EXPECT_TRUE(type(press(Key::Enter)));
  EXPECT_FALSE(cancelled);
  type(press(Key::Esc));
  EXPECT_TRUE(cancelled);
}

// Bytes that are not UTF-8, typed or pasted, stay in the answer as they
// came (so the caller can refuse it), and are shown as U+FFFD; U+FFFD
// itself stays U+FFFD.
TEST(TextKey, KeepsBytesThatAreNotUtf8) {
  TextState s;
  bool cancelled = false;
  KeyDecoder decoder;
  decoder.feed("caf\xe9 \xe4\xb8");
  while (auto event = decoder.next(true)) text_key(s, *event, cancelled);
  EXPECT_EQ(text_of(s.chars), "caf\xe9 \xe4\xb8");
  text_key(s,
           Event{.type = Event::Type::Paste,
                 .paste = " a\xff\n\xef\xbf\xbd\xc3 b\xed\xa0\x80\tc\xef\xbf\xbd "},
           cancelled);
  EXPECT_EQ(text_of(s.chars),
            "caf\xe9 \xe4\xb8"
            "a\xff \xef\xbf\xbd\xc3 b\xed\xa0\x80 c\xef\xbf\xbd");
  const TextState shown{.chars = {U'c', kStrayByte + 0xe9, U'x'}, .cursor = 3};
  EXPECT_EQ(row_text(text_frame("Model", shown, false, {10, 12}, Lang::en), 3),
            "│c\xef\xbf\xbdx       │");
}

// A paste longer than a line is cut by the line's rule, and the prompt says
// so while any character of it is left, however the others went; a masked
// field keeps the paste whole.
TEST(TextKey, APasteLongerThanALineIsCutAndSaysSo) {
  bool cancelled = false;
  const std::string long_paste = "sk-" + std::string(597, 'k');  // 600 characters
  auto paste = [&](TextState& s, const std::string& text) {
    text_key(s, Event{.type = Event::Type::Paste, .paste = text}, cancelled);
  };
  auto press_key = [&](TextState& s, KeyEvent k, std::size_t times = 1) {
    for (std::size_t i = 0; i < times; ++i) text_key(s, Event{.key = k}, cancelled);
  };

  TextState s;
  paste(s, std::string(250, 'a') + "\n\n" + std::string(249, 'b'));  // 500 with the space
  EXPECT_FALSE(holds_cut(s));
  EXPECT_EQ(s.chars.size(), 500u);
  paste(s, long_paste);
  EXPECT_TRUE(holds_cut(s));
  const std::string shown = "sk-" + std::string(496, 'k') + "…";  // what the cut keeps
  EXPECT_EQ(text_of(s.chars).substr(500), shown);

  // Typed text on both sides of the cut paste (500 characters), then edits.
  struct Case {
    const char* name;
    std::function<void(TextState&)> edit;
    bool cut;
    std::string text;
  };
  const Case cases[] = {
      {"every character erased by Backspace",
       [&](TextState& t) { press_key(t, press(Key::Backspace), 500); }, false, "gptx"},
      {"all but one erased by Backspace",
       [&](TextState& t) { press_key(t, press(Key::Backspace), 499); }, true, "gptsx"},
      {"every character deleted from its start",
       [&](TextState& t) {
         press_key(t, press(Key::Left), 500);
         press_key(t, press(Key::Delete), 500);
       },
       false, "gptx"},
      {"Control+u from its end", [&](TextState& t) { press_key(t, letter(U'u', true)); }, false,
       "x"},
      {"Control+u before its last character",
       [&](TextState& t) {
         press_key(t, press(Key::Left));
         press_key(t, letter(U'u', true));
       },
       true, "…x"},
      {"only the typed text erased",
       [&](TextState& t) {
         press_key(t, press(Key::Right));
         press_key(t, press(Key::Backspace));
         press_key(t, press(Key::Home));
         press_key(t, press(Key::Delete), 3);
       },
       true, shown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextState t;
    for (char32_t ch : {U'g', U'p', U't'}) press_key(t, letter(ch));
    paste(t, long_paste);
    press_key(t, letter(U'x'));
    press_key(t, press(Key::Left));  // the cursor right after the paste
    c.edit(t);
    EXPECT_EQ(holds_cut(t), c.cut);
    EXPECT_EQ(text_of(t.chars), c.text);
    EXPECT_EQ(t.cut.size(), t.chars.size());
  }

  // An initial text the caller cut counts as a cut paste.
  TextState initial{.chars = {U'a', U'…'}, .cursor = 2, .cut = {true, true}};
  press_key(initial, letter(U'b'));
  EXPECT_TRUE(holds_cut(initial));
  press_key(initial, press(Key::Left));
  press_key(initial, letter(U'u', true));
  EXPECT_FALSE(holds_cut(initial));
  EXPECT_EQ(text_of(initial.chars), "b");

  TextState masked{.whole_pastes = true};
  paste(masked, long_paste + "\n");
  EXPECT_FALSE(holds_cut(masked));
  EXPECT_EQ(text_of(masked.chars), long_paste);
  EXPECT_TRUE(text_key(masked, Event{.key = press(Key::Enter)}, cancelled));
}

// A line without a screen is edited and echoed as a terminal's line mode
// would: what the terminal shows is the line.
TEST(LineKey, EditsAndEchoesAsLineMode) {
  struct Case {
    std::string keys;
    std::string text;
    std::string echo;
  };
  const std::string erase = "\b \b";
  const Case cases[] = {
      {"ouX\x7ft", "out", "ouX" + erase + "t"},
      {"wrong\x15right", "right", "wrong" + erase + erase + erase + erase + erase + "right"},
      {std::string("ab\x17") + "cd", "cd", "ab" + erase + erase + "cd"},
      {"my dir  \x17x", "my x", "my dir  " + erase + erase + erase + erase + erase + "x"},
      {std::string("\x17\x7f\x15") + "a", "a", "a"},              // nothing to erase
      {"\xe5\x85\xa8\x7f\x08z", "z", "\xe5\x85\xa8\b\b  \b\bz"},  // a wide character
      {"\x1b[200~/tmp/a\nb\x1b[201~", "/tmp/a b", "/tmp/a b"},
      {"a\xff", "a\xff", "a\xef\xbf\xbd"},  // shown as U+FFFD
      {"\x01\x1b[A\x1b[Db", "b", "b"},      // keys that type nothing echo nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    KeyDecoder decoder;
    decoder.feed(c.keys);
    std::vector<char32_t> chars;
    std::string echo;
    while (auto event = decoder.next(true)) {
      const LineEdit edit = line_key(chars, *event);
      EXPECT_EQ(edit.key, LineKey::Edit);
      echo += line_echo(edit, chars);
    }
    EXPECT_EQ(text_of(chars), c.text);
    EXPECT_EQ(echo, c.echo);
  }
  std::vector<char32_t> chars = {U'a'};
  for (const auto& [bytes, key] : {std::pair{"\r", LineKey::Enter},
                                   {"\x03", LineKey::ControlC},
                                   {"\x04", LineKey::ControlD},
                                   {"\x1b", LineKey::Esc}}) {
    KeyDecoder decoder;
    decoder.feed(bytes);
    EXPECT_EQ(line_key(chars, *decoder.next(true)).key, key) << bytes;
  }
  EXPECT_EQ(chars, std::vector<char32_t>{U'a'});
}

TEST(TextFrame, ScrollsToKeepTheCursorVisible) {
  TextState s;
  for (char32_t c : std::u32string(U"0123456789abcdef")) s.chars.push_back(c);
  s.cursor = s.chars.size();
  Frame frame = text_frame("Model", s, false, {10, 12}, Lang::en);
  EXPECT_EQ(row_text(frame, 2), "┌──────────┐");
  EXPECT_EQ(row_text(frame, 3), "│789abcdef │");  // 9 columns before the cursor, below 10
  EXPECT_THAT(frame.render(), HasSubstr("\x1b[4;11H\x1b[?25h"));
  Frame masked = text_frame("Key", s, true, {10, 12}, Lang::en);
  EXPECT_EQ(row_text(masked, 3), "│********* │");
  s.cursor = 0;
  EXPECT_EQ(row_text(text_frame("Model", s, false, {10, 12}, Lang::en), 3), "│0123456789│");
  // Wide characters take two columns each.
  TextState wide{.chars = {U'全', U'角', U'字'}, .cursor = 3};
  EXPECT_EQ(row_text(text_frame("Model", wide, false, {10, 6}, Lang::en), 3), "│字  │");
}

TEST(Frame, CutsByColumnsAndDropsControls) {
  Frame frame(1, 5);
  frame.set(0, {{"a\x1b[2J全角x", {}}});
  std::string bytes = frame.render();
  EXPECT_THAT(bytes, HasSubstr("a[2J\x1b[0m"));  // the escape byte never goes out
  EXPECT_EQ(display_width("全角x"), 5u);
  EXPECT_EQ(display_width("e\xcc\x81"), 1u);  // e and a combining accent
}

}  // namespace
}  // namespace quarlo::terminal::tui
