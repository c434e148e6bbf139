// The pattern matcher and the searches on their own, against what Lua 5.0.3
// prints for string.find, string.gsub (with a string replacement) and
// string.gfind. Each result is written as 5.0 would print its values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lua/lib/pattern.h"
#include "lua/lib/pattern_search.h"

namespace {

using lua::pattern::Matcher;
using lua::pattern::PatternError;
using lua::pattern::Span;

// Writes a blank before each capture, so the text can follow find's positions directly, and gives
// "" when there are none. Position captures come out as one-based decimals: "()ll()" on "hello"
// gives " 3 5".
std::string captures_text(const Matcher& matcher) {
  std::string text;
  for (int i = 0; i < matcher.capture_count(); ++i) {
    text += ' ';
    lua::pattern::append_capture(matcher, i, text);
  }
  return text;
}

// string.find(subject, pattern, init, plain), its results joined by blanks.
std::string find(const std::string& subject, const std::string& pattern, int init = 1,
                 bool plain = false) {
  try {
    // Turns Lua's one-based init into a zero-based offset within the subject. In the 19 bytes of
    // "the quick brown fox", -5 means offset 14, so the "o" found is that of "fox" at 18. With
    // "abc", -10 becomes 0 and 10 becomes 3, the end, where an empty pattern still matches.
    size_t from = lua::pattern::find_start(init, subject.size());
    // The plain search compares the whole pattern, NULs included, while has_specials stops at the
    // first NUL. So "a\0." is searched as three literal bytes and found at "2 4" in "xa\0.".
    if (plain || !lua::pattern::has_specials(pattern.c_str())) {
      Span span = lua::pattern::find_plain(subject, pattern, from);
      if (!span.found()) return "nil";
      return std::to_string(span.start + 1) + " " + std::to_string(span.end);
    }
    // From here on the pattern ends at its first NUL: "a.\0zz" matches as "a." and gives "2 3" in
    // "xab".
    Matcher matcher(subject, pattern.c_str());
    Span span = lua::pattern::find_pattern(matcher, pattern.c_str(), from);
    if (!span.found()) return "nil";
    // Only the start is shifted by 1, because the exclusive zero-based end equals Lua's inclusive
    // one-based end. An empty match therefore ends one before it starts, as in "1 0".
    return std::to_string(span.start + 1) + " " + std::to_string(span.end) + captures_text(matcher);
  } catch (const PatternError& error) {
    // Errors become text so that a table row can expect one like any other result.
    return "error: " + error.message;
  }
}

// string.gsub(subject, pattern, replacement, max): the result and the count.
std::string gsub(const std::string& subject, const std::string& pattern,
                 const std::string& replacement, int64_t max = -1) {
  try {
    Matcher matcher(subject, pattern.c_str());
    std::string out;
    // A negative max stands for no limit. An upper bound is size + 1 matches, one at each offset
    // and one at the end: the empty pattern matches "hello" 6 times. A max of 0 is passed on and
    // replaces nothing.
    if (max < 0) max = static_cast<int64_t>(subject.size()) + 1;
    // The replacement goes to the same out that substitute fills with the unmatched bytes, so the
    // callback must only append. It reads the captures from the matcher, which at that moment
    // holds the current match.
    int64_t count = lua::pattern::substitute(
        matcher, pattern.c_str(), max, out,
        [&](size_t, size_t) { lua::pattern::append_replacement(matcher, replacement, out); });
    return out + " " + std::to_string(count);
  } catch (const PatternError& error) {
    return "error: " + error.message;
  }
}

// The values of a generic for over string.gfind, one "|"-ended group each.
std::string gfind(const std::string& subject, const std::string& pattern) {
  try {
    Matcher matcher(subject, pattern.c_str());
    std::string text;
    // Carries the position between calls. next_match takes it by reference and must advance it
    // past an empty match too, or this loop would not end.
    size_t next = 0;
    for (;;) {
      Span span = lua::pattern::next_match(matcher, next);
      if (!span.found()) return text;
      // Without captures the value is the whole match. With captures only they are shown, less the
      // blank that captures_text puts first.
      if (matcher.capture_count() == 0) text += subject.substr(span.start, span.end - span.start);
      else
        text += captures_text(matcher).substr(1);
      // The mark ends each group rather than separating them, so that empty matches can be
      // counted: "x*" on "ab" gives "|||", one for each offset and one for the end.
      text += '|';
    }
  } catch (const PatternError& error) {
    // Groups collected before the error are dropped: "b%" on "ab" reports only the message.
    return "error: " + error.message;
  }
}

// One call of find() and its result. The expected text is a C string, so it cannot hold a NUL;
// subject and pattern can, if they are built with a length.
struct FindCase {
  const char* name;
  std::string subject;
  std::string pattern;
  int init;
  bool plain;
  const char* expected;
};

// Makes GoogleTest show a failing row by its name instead of the bytes of the struct.
void PrintTo(const FindCase& c, std::ostream* out) { *out << c.name; }

// Malformed patterns fail only when the matcher reaches the bad part: "a[" on "bbb" gives nil,
// since no "a" is ever found. The rows named lead_ guard the skipping of offsets where the first
// item cannot match. Skipping must not lose an empty match, as with "a*" on "bbb", which gives "1
// 0", nor hide an error: 33 open captures before an "a" that never occurs still report too many
// captures, while 32 give nil.
const std::vector<FindCase> kFindCases = {
    {"literal", "the quick brown fox", "quick", 1, false, "5 9"},
    {"literal_from_init", "the quick the", "the", 2, false, "11 13"},
    {"literal_missing", "abc", "cat", 1, false, "nil"},
    {"plain_ignores_specials", "a.b+c", "+", 1, true, "4 4"},
    {"dot_matches_first", "a.b.c", ".", 1, false, "1 1"},
    {"escaped_dot", "a.b.c", "%.", 1, false, "2 2"},
    {"negative_init", "the quick brown fox", "o", -5, false, "18 18"},
    {"init_far_before_start", "abc", "a", -10, false, "1 1"},
    {"init_past_end_clamps", "abc", "", 10, false, "4 3"},
    {"init_at_end", "abc", "", 4, false, "4 3"},
    {"empty_in_empty", "", "", 1, false, "1 0"},
    {"init_past_end_pattern", "abc", "x*", 10, false, "4 3"},
    {"two_captures", "the quick brown", "(%a+) (%a+)", 1, false, "1 9 the quick"},
    {"captures_inside", "the quick", "q(u)(i)", 1, false, "5 7 u i"},
    {"anchor_hit", "the fox", "^the", 1, false, "1 3"},
    {"anchor_miss", "the fox", "^fox", 1, false, "nil"},
    {"anchor_from_init", "xthe", "^the", 2, false, "2 4"},
    {"end_anchor", "the dog", "dog$", 1, false, "5 7"},
    {"end_anchor_miss", "dog the", "dog$", 1, false, "nil"},
    {"dollar_inside_is_literal", "x$y", "$y", 1, false, "2 3"},
    {"caret_inside_is_literal", "a^", "a^", 1, false, "1 2"},
    {"position_captures", "hello", "()ll()", 1, false, "3 4 3 5"},
    {"leading_blanks", "  indent", "^%s*", 1, false, "1 2"},
    {"star_empty", "x", "y*", 1, false, "1 0"},
    {"balanced", "f(a(b)c)", "%b()", 1, false, "2 8"},
    {"balanced_unclosed", "f(a(b c", "%b()", 1, false, "nil"},
    {"balanced_same_ends", "say 'hi' now", "%b''", 1, false, "5 8"},
    {"lazy_empty", "aaa", "a-", 1, false, "1 0"},
    {"lazy_to_end", "aaa", "a-$", 1, false, "1 3"},
    {"plus", "aaab", "a+b", 1, false, "1 4"},
    {"optional_present", "colour", "colou?r", 1, false, "1 6"},
    {"optional_absent", "color", "colou?r", 1, false, "1 5"},
    {"lazy_capture", "<<a>>", "<(.-)>", 1, false, "1 4 <a"},
    {"greedy_capture", "<<a>>", "<(.*)>", 1, false, "1 5 <a>"},
    {"set_range", "abc123", "[0-9]+", 1, false, "4 6"},
    {"set_complement", "abc123", "[^a-z]", 1, false, "4 4"},
    {"set_escaped_dash", "a-b", "[%-]", 1, false, "2 2"},
    {"set_first_bracket", "x]y", "[]]", 1, false, "2 2"},
    {"set_complement_bracket", "]]x", "[^]]", 1, false, "3 3"},
    {"set_class", "aXb", "[%u]", 1, false, "2 2"},
    {"set_trailing_dash", "a-", "[a-]", 2, false, "2 2"},
    {"set_dash_range_at_end", "-", "[%a-]", 1, false, "1 1"},
    {"back_reference", "abcabc", "(a)(b)(c)%1%2%3", 1, false, "1 6 a b c"},
    {"back_reference_word", "hello hello", "(h%a+) %1", 1, false, "1 11 hello"},
    {"back_reference_to_position", "aa", "()%1", 1, false, "nil"},
    {"escaped_paren", "THE (quick) fox", "%((%a+)%)", 1, false, "5 11 quick"},
    {"date", "date 2003-04-11", "(%d+)-(%d+)-(%d+)", 1, false, "6 15 2003 04 11"},
    {"key_value", "key = value", "(%w+)%s*=%s*(%w+)", 1, false, "1 11 key value"},
    {"empty_capture", "key=", "^(%w+)=(%w*)$", 1, false, "1 4 key "},
    {"number_subject", "12345", "34", 1, false, "3 4"},
    {"unknown_class_is_literal", "aQb", "%Q", 1, false, "2 2"},
    {"frontier_is_not_5_0", "a f", "%f", 1, false, "3 3"},
    {"zero_class", std::string("a\0b", 3), "%z", 1, false, "2 2"},
    {"pattern_ends_at_nul", std::string("xab", 3), std::string("a\0.", 3), 1, false, "nil"},
    {"nul_hides_specials_from_find", std::string("xa\0.", 4), std::string("a\0.", 3), 1, false,
     "2 4"},
    {"nul_ends_pattern_in_matcher", "xab", std::string("a.\0zz", 5), 1, false, "2 3"},
    {"high_bytes_are_not_letters", "\xe4x", "%a", 1, false, "2 2"},
    {"missing_bracket", "a", "[a", 1, false, "error: malformed pattern (missing `]')"},
    {"missing_bracket_after_escape", "a", "[a%", 1, false,
     "error: malformed pattern (missing `]')"},
    {"ends_with_percent", "a", "%", 1, false, "error: malformed pattern (ends with `%')"},
    {"ends_with_percent_after_item", "ba", "a%", 1, false,
     "error: malformed pattern (ends with `%')"},
    {"unfinished_capture", "a", "(a", 1, false, "error: unfinished capture"},
    {"close_without_open", "ab", "a.)", 1, false, "error: invalid pattern capture"},
    {"close_without_open_plain", "a", "a)", 1, false, "nil"},
    {"back_reference_zero", "a", "(a)%0", 1, false, "error: invalid capture index"},
    {"back_reference_missing", "a", "(a)%2", 1, false, "error: invalid capture index"},
    {"back_reference_open", "aa", "(a%1)", 1, false, "error: invalid capture index"},
    {"unbalanced", "a", "%b(", 1, false, "error: unbalanced pattern"},
    {"malformed_only_when_reached", "bbb", "a[", 1, false, "nil"},
    {"malformed_at_subject_end", "", "[a", 1, false, "error: malformed pattern (missing `]')"},
    // Offsets are skipped only where the first item must match a byte.
    {"lead_star_may_be_empty", "bbb", "a*", 1, false, "1 0"},
    {"lead_optional_may_be_empty", "bbb", "a?b", 1, false, "1 1"},
    {"lead_lazy_may_be_empty", "bab", "a-b", 1, false, "1 1"},
    {"lead_plus_skips", "xxab", "a+b", 1, false, "3 4"},
    {"lead_class_skips", "  42", "%d+", 1, false, "3 4"},
    {"lead_set_skips", "xxab", "[ab]b", 1, false, "3 4"},
    {"lead_after_captures", "xxab", "(()a)b", 1, false, "3 4 a 3"},
    {"lead_escaped_byte", "x(a)", "%((a)", 1, false, "2 3 a"},
    {"lead_missing_everywhere", "bbb", "a.", 1, false, "nil"},
    {"lead_malformed_item_still_fails", "bbb", "[a", 1, false,
     "error: malformed pattern (missing `]')"},
    {"lead_after_too_many_captures", "bbb", std::string(33, '(') + "a", 1, false,
     "error: too many captures"},
    {"lead_after_most_captures", "bbb", std::string(32, '(') + "a", 1, false, "nil"},
    {"lead_end_anchor", "ab", "$", 1, false, "3 2"},
};

class FindTest : public testing::TestWithParam<FindCase> {};

TEST_P(FindTest, GivesTheResultsOf50) {
  const FindCase& c = GetParam();
  EXPECT_EQ(find(c.subject, c.pattern, c.init, c.plain), c.expected);
}

// The row's name becomes the test's name, so names must be unique within the table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FindTest, testing::ValuesIn(kFindCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One call of gsub(). A max of -1 means no limit. Here the expected text is a std::string, because
// one result contains a NUL.
struct GsubCase {
  const char* name;
  std::string subject;
  std::string pattern;
  std::string replacement;
  int64_t max;
  std::string expected;
};

void PrintTo(const GsubCase& c, std::ostream* out) { *out << c.name; }

// The expected text ends with a blank and the number of replacements. A reference is checked only
// when the replacement uses it: "(" matches at the three places of "ab" and works with "x", but
// fails with "%1". A lone "%" at the end of the replacement adds a NUL, so that row gives a length
// of 5 to keep the bytes after it. An anchored pattern is tried once, so "^a" changes only the
// first byte of "aaa".
const std::vector<GsubCase> kGsubCases = {
    {"every_match", "hello world", "o", "0", -1, "hell0 w0rld 2"},
    {"capture_reference", "hello world", "(o)", "[%1]", -1, "hell[o] w[o]rld 2"},
    {"empty_pattern", "hello", "", "-", -1, "-h-e-l-l-o- 6"},
    {"whole_match_is_no_capture", "abc", "%w", "%0%0", -1, "error: invalid capture index"},
    {"one_without_captures", "abc", "b", "%1", -1, "error: invalid capture index"},
    {"doubled", "abc", "(%w)", "%1%1", -1, "aabbcc 3"},
    {"swap", "hello world", "(%w+) (%w+)", "%2 %1", -1, "world hello 1"},
    {"limit", "a,b,c,d", ",", ";", 2, "a;b;c,d 2"},
    {"limit_zero", "a,b,c", ",", ";", 0, "a,b,c 0"},
    {"anchor_once", "aaa", "^a", "b", -1, "baa 1"},
    {"end_anchor", "xaaa", "a$", "b", -1, "xaab 1"},
    {"percent_escape", "a.b", "%.", "%%", -1, "a%b 1"},
    {"percent_before_letter", "a.b", "%.", "%x", -1, "axb 1"},
    {"percent_at_end_is_nul", "abc", "b", "%", -1, std::string("a\0c 1", 5)},
    {"trim", "  trim me  ", "^%s*(.-)%s*$", "%1", -1, "trim me 1"},
    {"position_capture", "abc", "()", "%1", -1, "1a2b3c4 4"},
    {"reverse_pairs", "x = 1, y = 2", "(%w+) = (%w+)", "%2 = %1", -1, "1 = x, 2 = y 2"},
    {"missing_capture", "abc", "(b)", "%2", -1, "error: invalid capture index"},
    {"unfinished_capture_unused", "ab", "(", "x", -1, "xaxbx 3"},
    {"unfinished_capture_used", "ab", "(", "%1", -1, "error: invalid capture index"},
    {"empty_matches_between", "abc", "x*", "-", -1, "-a-b-c- 4"},
    {"anchored_empty", "abc", "^", "-", -1, "-abc 1"},
    {"caret_alone_anchored_star", "aab", "^a*", "-", -1, "-b 1"},
    {"nul_bytes", std::string("a\0b\0c", 5), "%z", "0", -1, "a0b0c 2"},
    {"skipped_bytes_copied", "xyzaxa", "a", "-", -1, "xyz-x- 2"},
    {"nothing_to_skip_to", "xyz", "%d", "#", -1, "xyz 0"},
    {"skip_then_limit", "a1b2c3", "%d", "#", 2, "a#b#c3 2"},
};

class GsubTest : public testing::TestWithParam<GsubCase> {};

TEST_P(GsubTest, GivesTheResultsOf50) {
  const GsubCase& c = GetParam();
  EXPECT_EQ(gsub(c.subject, c.pattern, c.replacement, c.max), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, GsubTest, testing::ValuesIn(kGsubCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct GfindCase {
  const char* name;
  std::string subject;
  std::string pattern;
  std::string expected;
};

void PrintTo(const GfindCase& c, std::ostream* out) { *out << c.name; }

// The caret has no special meaning in gfind: "^a" finds the two bytes "^a" inside "a^a", where
// find would anchor it to the start.
const std::vector<GfindCase> kGfindCases = {
    {"words", "The rain in Spain", "%a*ain", "rain|Spain|"},
    {"pairs", "a=1, b=2, c=3", "(%w+)=(%w+)", "a 1|b 2|c 3|"},
    {"positions", "abc", "()", "1|2|3|4|"},
    {"empty_matches", "ab", "x*", "|||"},
    {"caret_is_literal", "a^a", "^a", "^a|"},
    {"none", "abc", "x", ""},
    {"skipping_to_items", "a1b22", "%d+", "1|22|"},
    {"error_surfaces", "ab", "b%", "error: malformed pattern (ends with `%')"},
};

class GfindTest : public testing::TestWithParam<GfindCase> {};

TEST_P(GfindTest, GivesTheResultsOf50) {
  const GfindCase& c = GetParam();
  EXPECT_EQ(gfind(c.subject, c.pattern), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, GfindTest, testing::ValuesIn(kGfindCases),
                         [](const auto& info) { return std::string(info.param.name); });

std::string repeated(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// 5.0's recursion would overflow the C stack here; ours stops with a message.
TEST(PatternDepth, TooManyPendingChoicesIsAnError) {
  // Each optional item that takes an "a" leaves a choice to come back to, so 400000 of them are
  // pending at once. The subject must be as long as the pattern has items, or fewer choices would
  // build up.
  std::string pattern = repeated("a?", 400000);
  EXPECT_EQ(find(std::string(400000, 'a'), pattern), "error: pattern too complex");
}

TEST(PatternDepth, DeepButBoundedPatternsMatch) {
  // The same shape with 50000 pending choices has to succeed, so together with the test above it
  // brackets the depth limit: a new limit must stay between the two.
  std::string pattern = repeated("a?", 50000) + "b";
  std::string subject = std::string(50000, 'a') + "b";
  EXPECT_EQ(find(subject, pattern), "1 50001");
}

TEST(PatternDepth, LongSubjectsNeedNoDepth) {
  // Here a single item repeats a million times, so the depth must depend on the number of pending
  // items and not on the length of the subject.
  std::string subject(1000000, 'x');
  EXPECT_EQ(find(subject + "y", ".-y"), "1 1000001");
  // Compares only the ten characters "1 1000000 ", since the capture that follows is a million
  // bytes long.
  EXPECT_EQ(find(subject, "(x*)$").substr(0, 10), "1 1000000 ");
  // With every "x" removed the result is empty, so the text starts with the blank before the
  // count. Any byte left over would come first.
  EXPECT_EQ(gsub(subject, "x", "").substr(0, 1), " ");
}

TEST(PatternCaptures, ThirtyTwoAtMost) {
  std::string subject(40, 'a');
  // Four characters are enough to show a match from 1 to 32; the 32 captures follow them.
  EXPECT_EQ(find(subject, repeated("(a)", 32)).substr(0, 4), "1 32");
  EXPECT_EQ(find(subject, repeated("(a)", 33)), "error: too many captures");
}

// A failed path leaves no capture behind: the second alternative's result
// must not show the first's.
TEST(PatternCaptures, UndoneOnBacktracking) {
  // The try at offset 1 captures the first "b" and then fails, because "x" is not "c". The match
  // at 4 to 6 must show one "b", not two.
  EXPECT_EQ(find("abxabc", "a-(b)c"), "4 6 b");
  // Here two captures, "a" and "1", are complete before the blank fails to match "c". Both must be
  // gone when "b2c" matches at 4.
  EXPECT_EQ(find("a1 b2c", "(%a)(%d)c"), "4 6 b 2");
}

}  // namespace
