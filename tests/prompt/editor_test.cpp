#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forms/biosboot/uart.h"
#include "prompt/editor.h"
#include "prompt/terminal.h"
#include "tests/support/case_name.h"

namespace {

using editor::kKeyboard;
using editor::kSerial;

// Keys from one source; no keys at all stands for keys lost on the way.
struct Keys {
    editor::Source from;
    std::string keys;
};

const std::string kLostKeys;

// The prompt's screen for each step: the character shown, < a rubout, ! a
// bell at a full line, | Enter, ^C a cancel, # a dropped line.
void Show(std::string& screen, editor::Line& line, int key) {
    switch (editor::Edit(line, key)) {
        case editor::kIgnore: break;
        case editor::kShow: screen += static_cast<char>(key); break;
        case editor::kRubout: screen += '<'; break;
        case editor::kRefuse: screen += '!'; break;
        case editor::kEnter:
            screen += '|';
            line.n = 0;
            break;
        case editor::kCancel: screen += "^C"; break;
        case editor::kDrop: screen += '#'; break;
    }
}

// Feeds the keys in order; at the prompt each is taken as it comes, else
// (typed ahead during a run) the prompt takes them all at the end.
std::string Screen(const std::vector<Keys>& typed, bool prompt) {
    editor::Ahead a{};
    editor::Line line{};
    std::string screen;
    a.reading = prompt;
    auto drain = [&] {
        for (int k; (k = editor::Take(a)) != editor::kNone;) Show(screen, line, k);
    };
    for (const Keys& k : typed) {
        if (k.keys.empty()) editor::Lost(a, k.from);
        for (char c : k.keys) {
            editor::Feed(a, static_cast<u8>(c), k.from);
            if (prompt) drain();
        }
    }
    a.reading = true;
    drain();
    return screen;
}

struct EditCase {
    const char* name;
    std::vector<Keys> typed;
    std::string screen;
};

class EditAtThePrompt : public testing::TestWithParam<EditCase> {};
class EditTypedAhead : public testing::TestWithParam<EditCase> {};

TEST_P(EditAtThePrompt, ShowsWhatTheKeysDo) {
    EXPECT_EQ(Screen(GetParam().typed, true), GetParam().screen);
}

TEST_P(EditTypedAhead, ShowsWhatTheKeysDo) {
    EXPECT_EQ(Screen(GetParam().typed, false), GetParam().screen);
}

const std::string kFull(editor::kLine, 'x');

std::string Repeat(const std::string& s, int n) {
    std::string all;
    for (int i = 0; i < n; ++i) all += s;
    return all;
}

// Rows that come out the same typed at the prompt and typed ahead.
const EditCase kBoth[] = {
    {"Show", {{kKeyboard, "1 r\r"}}, "1 r|"},
    {"Rubout", {{kKeyboard, "ab\bc\x7f\x7f" "d\r"}}, "ab<c<<d|"},
    {"RuboutOfNothingIgnored", {{kKeyboard, "\ba\r"}}, "a|"},
    {"OtherControlsIgnored", {{kKeyboard, "a\x01\x1b\xffz\r"}}, "az|"},
    {"FullLineEnters", {{kKeyboard, kFull + "\r"}}, kFull + "|"},
    {"CrOneLine", {{kSerial, "a\rb\r"}}, "a|b|"},
    {"LfOneLine", {{kSerial, "a\nb\n"}}, "a|b|"},
    {"CrLfOneLine", {{kSerial, "a\r\nb\r\n"}}, "a|b|"},
    {"LfCrOneLine", {{kSerial, "a\n\rb\n\r"}}, "a|b|"},
    {"CrCrTwoLines", {{kKeyboard, "a\r\r"}}, "a||"},
    {"LfLfTwoLines", {{kKeyboard, "a\n\n"}}, "a||"},
    {"CrLfFoldedPerSource", {{kKeyboard, "a\r"}, {kSerial, "\n"}}, "a||"},
    {"Cancel", {{kKeyboard, "ab\x03" "c\r"}}, "ab^Cc|"},
    {"PauseAndResumeNotKeys", {{kKeyboard, "a\x13" "b\x11" "c\r"}}, "abc|"},
    {"LostDropsTheLine", {{kSerial, "ab"}, {kSerial, kLostKeys}, {kSerial, "c\rd\r"}}, "ab#d|"},
    {"LostBetweenLines", {{kSerial, "a\r"}, {kSerial, kLostKeys}, {kSerial, "b\rc\r"}}, "a|#c|"},
    {"OtherSourceWaits", {{kKeyboard, "ab"}, {kSerial, "xy\r"}, {kKeyboard, "c\r"}}, "abc|xy|"},
    {"WaitingKeysKeepTheirLineEnd", {{kSerial, "a"}, {kKeyboard, "x\ry"}, {kSerial, "\r"}, {kKeyboard, "\r"}},
     "a|x|y|"},
    {"LostOnTheWaitingSource", {{kKeyboard, "ab"}, {kSerial, "x"}, {kSerial, kLostKeys}, {kSerial, "y\rz\r"},
                                {kKeyboard, "\r"}},
     "ab|x#z|"},
};

INSTANTIATE_TEST_SUITE_P(Table, EditAtThePrompt, testing::ValuesIn(kBoth), CaseName());
INSTANTIATE_TEST_SUITE_P(Table, EditTypedAhead, testing::ValuesIn(kBoth), CaseName());

// A line that a paste or the user makes longer than the prompt's line is
// dropped whole, typed ahead or at the prompt: cut, it would run as another
// command. The rest of it goes up to its end, and the next line stays. A
// line held nothing but blanks, or one dropped, holds the other source's
// keys no longer.
const EditCase kHolds[] = {
    {"DroppedPastTheEnd", {{kKeyboard, kFull + "yz\bw\r1\r"}}, kFull + "#1|"},
    {"DroppedPastTheEndAfterWaiting", {{kKeyboard, "a"}, {kSerial, kFull + "yz\r1\r"}, {kKeyboard, "\r"}},
     "a|" + kFull + "#1|"},
    {"BlankHoldsNothing", {{kSerial, " "}, {kKeyboard, "0\r"}, {kSerial, "1\r"}}, " 0|1|"},
    {"RubbedOutHoldsNothing", {{kSerial, "a\b"}, {kKeyboard, "0\r"}}, "a<0|"},
    {"TakenOverAfterWhatWaited", {{kSerial, "a"}, {kKeyboard, "x"}, {kSerial, "\b"}, {kKeyboard, "y\r"}, {kSerial, "b\r"}},
     "a<xy|b|"},
    {"RubbedOutToBlanksHoldsNothing", {{kSerial, "ab\b\b "}, {kKeyboard, "0\r"}}, "ab<< 0|"},
    {"BlankThenSolidHolds", {{kSerial, " 1"}, {kKeyboard, "0\r"}, {kSerial, "\r"}}, " 1|0|"},
    // The serial line's rest of a dropped line, its end not yet come.
    {"LostAloneHoldsNothing", {{kSerial, kLostKeys}, {kKeyboard, "0\r"}, {kSerial, "x"}}, "#0|"},
    {"DroppedHoldsNothing", {{kSerial, "ab"}, {kSerial, kLostKeys}, {kKeyboard, "0\r"}, {kSerial, "c"}}, "ab#0|"},
    {"OverlongHoldsNothing", {{kSerial, kFull + "z"}, {kKeyboard, "0\r"}, {kSerial, "y"}}, kFull + "#0|"},
    {"DroppedReleasesWhatWaited", {{kSerial, "ab"}, {kKeyboard, "0"}, {kSerial, kLostKeys}, {kKeyboard, "\r"}},
     "ab#0|"},
    {"DroppedRestGoesAfterAnotherLine", {{kSerial, "ab"}, {kSerial, kLostKeys}, {kKeyboard, "0"}, {kSerial, "c\rd\r"},
                                         {kKeyboard, "\r"}},
     "ab#0|d|"},
    // 256 keys wait at most; the line that loses one there is dropped, and
    // never runs joined to the keys typed after it.
    {"WaitingPastRoomDropsTheLine", {{kKeyboard, "a"}, {kSerial, Repeat("12\r", 100)}, {kKeyboard, "\r"}, {kSerial, "9\r8\r"}},
     "a|" + Repeat("12|", 85) + "#8|"},
};

INSTANTIATE_TEST_SUITE_P(Holds, EditAtThePrompt, testing::ValuesIn(kHolds), CaseName());
INSTANTIATE_TEST_SUITE_P(Holds, EditTypedAhead, testing::ValuesIn(kHolds), CaseName());

// At the prompt each key that waits for the other source's line rings a
// bell; typed ahead of it, during a run, none rings.
TEST(HeldKeys, RingABellAtThePrompt) {
    for (bool reading : {true, false}) {
        editor::Ahead a{};
        a.reading = reading;
        for (char c : std::string("1")) editor::Feed(a, static_cast<u8>(c), kSerial);
        for (char c : std::string("23\r")) editor::Feed(a, static_cast<u8>(c), kKeyboard);
        EXPECT_EQ(a.bells, reading ? 3 : 0) << reading;
    }
}

// Keys from the keyboard into the type-ahead, taken by the prompt when it
// drains them: a line dropped for want of room in the middle.
struct Overflowed {
    editor::Ahead a{};
    editor::Line line{};
    std::string screen;

    Overflowed() {
        for (int i = 0; i < 10; ++i) Feed(std::string(100, 'a') + "\r");
        Feed(std::string(20, 'b'));
    }
    void Feed(const std::string& keys) {
        for (char c : keys) editor::Feed(a, static_cast<u8>(c), kKeyboard);
    }
    void Drain() {
        a.reading = true;
        for (int k; (k = editor::Take(a)) != editor::kNone;) Show(screen, line, k);
    }
};

// A run ends while a line typed ahead of it is being dropped for want of
// room: the prompt takes the mark, and the rest of that line, typed after
// it, goes too; it never runs as a line of its own.
TEST(DroppedLine, ItsRestTypedAtThePromptGoesWithIt) {
    Overflowed t;
    t.Drain();
    t.Feed("c\r2\r");
    t.Drain();
    ASSERT_GE(t.screen.size(), 3u);
    EXPECT_EQ(t.screen.substr(t.screen.size() - 3), "#2|") << t.screen.substr(t.screen.size() - 20);
}

// A Ctrl-C during a run whose typed-ahead line is being dropped for want
// of room stops the run and ends the dropping: the line typed after it is
// the prompt's next.
TEST(DroppedLine, EndsAtACtrlC) {
    Overflowed t;
    t.Feed("\x03" "1\r");
    EXPECT_EQ(editor::Check(t.a), editor::kStop);
    t.Drain();
    EXPECT_EQ(t.screen, "1|");
}

struct CheckCase {
    const char* name;
    std::string keys;
    editor::Hold hold;
    int left;  // the key Take gives after the check
};

class CheckTest : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckTest, TellsTheRunWhatToDo) {
    const CheckCase& c = GetParam();
    editor::Ahead a{};
    for (char k : c.keys) editor::Feed(a, static_cast<u8>(k), kKeyboard);
    EXPECT_EQ(editor::Check(a), c.hold);
    EXPECT_EQ(editor::Take(a), c.left);
}

INSTANTIATE_TEST_SUITE_P(Table, CheckTest,
                         testing::Values(CheckCase{"Nothing", "", editor::kGo, editor::kNone},
                                         CheckCase{"KeysStay", "ab", editor::kGo, 'a'},
                                         CheckCase{"BreakTakesTheKeysBefore", "ab\x03" "c", editor::kStop, 'c'},
                                         CheckCase{"Paused", "a\x13", editor::kHeld, 'a'},
                                         CheckCase{"Resumed", "\x13\x11", editor::kGo, editor::kNone},
                                         CheckCase{"AnyKeyResumes", "\x13" "b", editor::kGo, 'b'}),
                         CaseName());

struct EscapeCase {
    const char* name;
    std::string in;
    std::string keys;  // what passes as keys
};

class EscapeTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, PassesOnlyKeys) {
    editor::Escapes e{};
    std::string keys;
    for (char c : GetParam().in) {
        if (editor::Pass(e, static_cast<u8>(c))) keys += c;
    }
    EXPECT_EQ(keys, GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EscapeTest,
    testing::Values(EscapeCase{"PlainKeys", "1 r\r\b\x7f", "1 r\r\b\x7f"},
                    EscapeCase{"CursorKey", "\x1b[Aa", "a"},
                    EscapeCase{"Parameters", "\x1b[1;5~a", "a"},
                    EscapeCase{"LowestFinal", "\x1b[2@a", "a"},
                    EscapeCase{"Ss3FunctionKey", "\x1bOPa", "a"},
                    EscapeCase{"EightBitCsi", "\x9b" "2~a", "a"},
                    EscapeCase{"EightBitSs3", "\x8f" "Aa", "a"},
                    EscapeCase{"EscapeAndOneCharacter", "\x1bxa", "a"},
                    EscapeCase{"EscapeAfterEscape", "\x1b\x1b[Aa", "a"},
                    EscapeCase{"ControlEndsTheSequence", "\x1b[1\ra", "\ra"},
                    EscapeCase{"DeleteEndsTheSequence", "\x1b[\x7f" "a", "\x7f" "a"},
                    // The Linux console's F1 to F5.
                    EscapeCase{"LinuxFunctionKey", "\x1b[[Aa\x1b[[Eb", "ab"},
                    // C1 bytes inside UTF-8 characters (e with caron, I with
                    // diaeresis, Cyrillic El, a subscript s) are no controls.
                    EscapeCase{"Utf8SecondByte9B", "b\xc4\x9b" "cd", "b\xc4\x9b" "cd"},
                    EscapeCase{"Utf8SecondByte8F", "\xc3\x8f" "c\xd0\x9b" "d", "\xc3\x8f" "c\xd0\x9b" "d"},
                    EscapeCase{"Utf8ThirdByte9B", "\xe2\x82\x9b" "c", "\xe2\x82\x9b" "c"},
                    EscapeCase{"C1AfterAWholeCharacter", "\xc4\x9b\x9b" "Ac", "\xc4\x9b" "c"}),
    CaseName());

struct ArgumentsCase {
    const char* name;
    std::string line;
    u16 start;
    bool blank;
};

class ArgumentsTest : public testing::TestWithParam<ArgumentsCase> {};

TEST_P(ArgumentsTest, SkipsTheProgramName) {
    const ArgumentsCase& c = GetParam();
    editor::Line l{};
    for (char ch : c.line) l.text[l.n++] = static_cast<u8>(ch);
    EXPECT_EQ(editor::Arguments(l), c.start);
    EXPECT_EQ(editor::Blank(l), c.blank);
}

INSTANTIATE_TEST_SUITE_P(Table, ArgumentsTest,
                         testing::Values(ArgumentsCase{"Empty", "", 0, true},
                                         ArgumentsCase{"Blanks", "   ", 0, true},
                                         ArgumentsCase{"NoName", "1 read", 0, false},
                                         ArgumentsCase{"Name", "zek 1", 3, false},
                                         ArgumentsCase{"NameAnyCase", "  ZeK 1", 5, false},
                                         ArgumentsCase{"NameAlone", "ZEK", 3, false},
                                         ArgumentsCase{"LongerWord", "zeks 1", 0, false},
                                         ArgumentsCase{"ShorterWord", "ze 1", 0, false}),
                         CaseName());

struct RuboutCase {
    const char* name;
    std::string sent;   // to the terminal before the rubout
    std::string moves;  // what the rubout sends
    u16 told = 0;       // the width the terminal told
};

class RuboutTest : public testing::TestWithParam<RuboutCase> {};

// The rubout's moves, and that the terminal's column is kept: the next
// character lands where the one rubbed out stood.
TEST_P(RuboutTest, TakesTheLastCharacterOff) {
    const RuboutCase& c = GetParam();
    editor::Cursor cursor{};
    editor::Told(cursor, c.told);
    for (char ch : c.sent) editor::Advance(cursor, static_cast<u8>(ch));
    u8 before = cursor.column;
    EXPECT_EQ(editor::Rubout(cursor), c.moves);
    editor::Advance(cursor, 'x');
    EXPECT_EQ(cursor.column, before == 0 ? editor::Width(cursor) : before);
}

const std::string kRow(80, 'a');

INSTANTIATE_TEST_SUITE_P(
    Table, RuboutTest,
    testing::Values(RuboutCase{"WithinARow", "ZEK> 12", "\b \b"},
                    RuboutCase{"PastTheLastColumn", kRow, "\r\x1B[79C\x1B[K"},
                    RuboutCase{"OnTheNextRow", kRow + "b", "\b \b"},
                    RuboutCase{"AtTheNextRowsStart", kRow + "b\b", "\x1B[A\x1B[79C\x1B[K"},
                    RuboutCase{"ThirdRow", kRow + kRow + "b\b", "\x1B[A\x1B[79C\x1B[K"},
                    RuboutCase{"AfterCarriageReturn", kRow + "\r\nab", "\b \b"},
                    RuboutCase{"BackspaceStaysInTheRow", "ab\b\b\b", "\x1B[A\x1B[79C\x1B[K"},
                    RuboutCase{"ControlsTakeNoCell", "ab\n\a", "\b \b"},
                    // Widths the terminal told; one too narrow is not taken.
                    RuboutCase{"FortyPast", kRow.substr(0, 40), "\r\x1B[39C\x1B[K", 40},
                    RuboutCase{"FortyNextRow", kRow.substr(0, 41) + "\b", "\x1B[A\x1B[39C\x1B[K", 40},
                    RuboutCase{"EightyWithinARowOfOneThirtyTwo", kRow + "b", "\b \b", 132},
                    RuboutCase{"OneThirtyTwoPast", kRow + kRow.substr(0, 52), "\r\x1B[131C\x1B[K", 132},
                    RuboutCase{"WidestTaken", std::string(255, 'a'), "\r\x1B[254C\x1B[K", 255},
                    RuboutCase{"NarrowestTaken", std::string(20, 'a'), "\r\x1B[19C\x1B[K", 20},
                    RuboutCase{"TooNarrowNotTaken", kRow, "\r\x1B[79C\x1B[K", 19},
                    RuboutCase{"TooWideNotTaken", kRow, "\r\x1B[79C\x1B[K", 256}),
    CaseName());

// A row is broken before a character past the last column where the width
// is known, and left to the terminal where it is not.
TEST(Breaks, OnlyPastTheLastColumnOfAToldWidth) {
    editor::Cursor told{};
    editor::Told(told, 40);
    editor::Cursor untold{};
    for (int i = 0; i < 40; ++i) {
        EXPECT_FALSE(editor::Breaks(told, 'a')) << i;
        editor::Advance(told, 'a');
    }
    for (int i = 0; i < 80; ++i) editor::Advance(untold, 'a');
    EXPECT_TRUE(editor::Breaks(told, 'a'));
    EXPECT_FALSE(editor::Breaks(told, '\r'));
    EXPECT_FALSE(editor::Breaks(told, '\a'));
    EXPECT_FALSE(editor::Breaks(untold, 'a'));
    editor::Advance(told, 'a');
    EXPECT_EQ(told.column, 1);
}

struct ToldCase {
    const char* name;
    std::string in;
    u16 told;
};

class ToldTest : public testing::TestWithParam<ToldCase> {};

// A terminal's report of its cursor's place is an escape sequence (no
// key), whose column is kept.
TEST_P(ToldTest, KeepsTheColumnOfAPositionReport) {
    editor::Escapes e{};
    std::string keys;
    for (char c : GetParam().in) {
        if (editor::Pass(e, static_cast<u8>(c))) keys += c;
    }
    EXPECT_EQ(keys, "a");
    EXPECT_EQ(e.told, GetParam().told);
}

INSTANTIATE_TEST_SUITE_P(Table, ToldTest,
                         testing::Values(ToldCase{"Report", "\x1b[12;132Ra", 132},
                                         ToldCase{"EightBit", "\x9b" "5;40Ra", 40},
                                         ToldCase{"NotAReport", "\x1b[132Ra", 0},
                                         ToldCase{"OtherFinal", "\x1b[1;132Ha", 0},
                                         ToldCase{"ThreeNumbers", "\x1b[1;2;132Ra", 0},
                                         ToldCase{"Ss3NotAReport", "\x1bO1;4Ra", 0}),
                         CaseName());

// The BIOS terminal's serial port: keys read one by one, each under the
// line status read before it.
struct PortCase {
    const char* name;
    std::string keys;
    size_t at;  // the key read under status; the others come whole
    u8 status;
    std::string screen;
    bool overran;  // characters after those read were lost
};

class PortTest : public testing::TestWithParam<PortCase> {};

TEST_P(PortTest, DropsTheLineThatLostACharacter) {
    const PortCase& c = GetParam();
    editor::Ahead a{};
    editor::Escapes e{};
    editor::Line line{};
    std::string screen;
    a.reading = true;
    for (size_t i = 0; i < c.keys.size(); ++i) {
        u8 status = i == c.at ? c.status : uart::kReceived | uart::kSendable;
        uart::Take(a, e, status, static_cast<u8>(c.keys[i]));
        for (int k; (k = editor::Take(a)) != editor::kNone;) Show(screen, line, k);
    }
    EXPECT_EQ(screen, c.screen);
    EXPECT_EQ(uart::Overran(c.status), c.overran);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PortTest,
    testing::Values(PortCase{"Received", "ab\rc\r", 1, 0x01, "ab|c|", false},
                    PortCase{"TransmitterIdle", "ab\rc\r", 1, 0x61, "ab|c|", false},
                    PortCase{"Overrun", "ab\rc\r", 1, 0x63, "ab|c|", true},
                    PortCase{"Parity", "ab\rc\r", 1, 0x65, "a#c|", false},
                    PortCase{"Framing", "ab\rc\r", 1, 0x69, "a#c|", false},
                    PortCase{"Break", "ab\rc\r", 1, 0x71, "a#c|", false},
                    PortCase{"ParityAndFraming", "ab\rc\r", 1, 0x6D, "a#c|", false},
                    PortCase{"OverrunAndFraming", "ab\rc\r", 1, 0x6B, "a#c|", true},
                    PortCase{"FifoErrorAlone", "ab\rc\r", 1, 0xE1, "ab|c|", false},
                    PortCase{"FifoErrorAndParity", "ab\rc\r", 1, 0xE5, "a#c|", false},
                    // A line end that came damaged joins its line to the next.
                    PortCase{"DamagedLineEnd", "ab\rc\rd\r", 2, 0x69, "ab#d|", false}),
    CaseName());

}  // namespace
