// The real filterbench binary: scripted with piped input and no terminal, and on a
// pseudo-terminal where key presses are typed.
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "tests/pictures.h"
#include "tests/process.h"

namespace filterbench {
namespace {

using testing::Environment;
using testing::occurrences;
using testing::Outcome;
using testing::TerminalSession;

// Starts the real binary as a child process and checks what it prints, how it ends and how it
// treats the terminal. The constants hold the expected texts, and escaped, runLines and onTerminal
// turn them into whole-output patterns or into the form a terminal shows. Scripted tests hand over
// all input at once through runPiped and judge the finished Outcome. Terminal tests drive a
// TerminalSession step by step: they wait for a text before the next key wherever the order
// matters. The fixture owns the picture folder that the runs are given.
const std::string binary = FILTERBENCH_BINARY;
// Cursor home, then erase the display. Counting it tells how many screens were drawn, and its last
// occurrence marks where the current screen begins.
const std::string clear_sequence = "\x1b[H\x1b[2J";
// Held without its newline: a test that needs the whole line adds it, and one that waits only for
// the text does not depend on when the line's end arrives.
const std::string wrong_line = "Zmackli jste spatne cislo. Pro navrat do menu stisknete tlacitko. ";
const std::string picture_menu =
    "Vyberte obrazek k zpracovani : \n"
    "1) Nacist obrazek 512x512 \n"
    "2) Nacist obrazek 1024x1024 \n"
    "3) Nacist obrazek 1920x1024\n"
    "4) Nacist obrazek 3840x2160 \n"
    "5) Nacist obrazek 7680x4320\n";
const std::string unit_menu =
    "Zmacknete cislo pro vybrani vypocetni jednotky : \n"
    "1) CPU \n"
    "2) GPU\n"
    "3) Porovnani CPU vs GPU\n";
// Compared to the letter, blanks included: two after this colon, one after the Canny line's.
const std::string pass_filter = "Cas vypracovani ulohy 2D konvolucniho filtru:  ";
const std::string pass_canny = "Cas vypracovani ulohy Cannyho detektoru hran: ";
const std::string average_filter = "Prumerny cas vypracovani 2D konvolucniho filtru ";
const std::string average_canny = "Prumerny cas vypracovani Cannyho detektoru hran ";
// Matches 12, 16.1333 and 1.5e-05. A minus sign in front does not match, so a negative time fails
// the pattern.
const std::string number = "[0-9]+(\\.[0-9]+)?(e[-+][0-9]+)?";
// Already a regular expression, so it must not go through escaped(). Times are free, but a
// speed-up needs exactly two decimals, or inf or nan, which a GPU average of zero gives.
const std::string report_pattern = "CPU cas vypracovani byl\\.{6} 2D: " + number + " ms   Canny\\.{5}" + number +
                                   " ms \n" + "GPU cas vypracovani byl\\.{6} 2D: " + number + " ms      Canny\\.{5}" +
                                   number + " ms \n" + std::string(80, '-') + "\n" +
                                   "Zrychleni GPU oproti CPU bylo\\.{6} 2D: ([0-9]+\\.[0-9]{2}|inf|-?nan)x  "
                                   "Canny\\.{5}([0-9]+\\.[0-9]{2}|inf|-?nan)x \n";

// Pattern for a single unit's run: 29 pairs of pass lines, then the two averages, 60 lines in all.
// The passes take their own number pattern because callers demand whole milliseconds there
// ("[0-9]+"), while an average may have a fraction. The line texts go in unescaped, as they hold
// no character special to a regular expression.
std::string runLines(const std::string& number_pattern_for_passes) {
  std::string lines;
  for (int pass = 0; pass < 29; ++pass) {
    lines += pass_filter + number_pattern_for_passes + " ms \n";
    lines += pass_canny + number_pattern_for_passes + " ms \n";
  }
  return lines + average_filter + number + " ms \n" + average_canny + number + " ms \n";
}

// Makes literal text usable inside a pattern: "1) CPU" becomes "1\) CPU", $& being the matched
// character. Without it the menus' lone parentheses would make the pattern invalid.
std::string escaped(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// On a terminal every newline arrives as carriage return and newline.
std::string onTerminal(const std::string& text) { return std::regex_replace(text, std::regex("\n"), "\r\n"); }

// GoogleTest builds a new fixture for each test, so pictures that one test replaces are not seen
// by the next.
class ProgramTest : public ::testing::Test {
 protected:
  // Must stay declared before folder, whose initializer calls it: members are built in the order
  // of their declaration.
  testing::PictureFolder pictures;
  const std::string& folder = pictures.path();
};

TEST_F(ProgramTest, ScriptedComparisonRunsThroughToTheReportAndEndsWithZero) {
  // The first line answers the picture menu, the second the unit menu; 3 there is the comparison.
  Outcome run = testing::runPiped(binary, folder, "1\n3\n");
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // regex_match has to cover the whole output, so a stray line or a screen-clearing sequence
  // anywhere fails the test.
  EXPECT_TRUE(std::regex_match(run.out, std::regex(escaped(picture_menu + unit_menu) + report_pattern))) << run.out;
}

TEST_F(ProgramTest, EachUnitChosenAloneWritesItsPassesAndAverages) {
  for (const char* input : {"3\n1\n", "3\n2\n"}) {
    Outcome run = testing::runPiped(binary, folder, input);
    EXPECT_EQ(run.exit_code, 0) << input << run.err;
    EXPECT_TRUE(std::regex_match(run.out, std::regex(escaped(picture_menu + unit_menu) + runLines("[0-9]+"))))
        << input << run.out;
  }
}

TEST_F(ProgramTest, CommandLineArgumentsChangeNothing) {
  // Two runs never promise equal times, so "17 ms" and "16.1333 ms" both become "N ms" before the
  // outputs are compared.
  auto withoutNumbers = [](const std::string& text) {
    return std::regex_replace(text, std::regex("[0-9.]+ ms"), "N ms");
  };
  Outcome plain = testing::runPiped(binary, folder, "2\n1\n");
  // Among other arguments even --help is ignored; the next test covers it standing alone. The 5
  // must not be taken for a menu choice either.
  Outcome with_arguments = testing::runPiped(binary, folder, "2\n1\n", {}, {"--help", "5", "Planeta.jpg"});
  EXPECT_EQ(with_arguments.exit_code, 0);
  EXPECT_EQ(withoutNumbers(with_arguments.out), withoutNumbers(plain.out));
  EXPECT_EQ(with_arguments.err, "");
}

TEST_F(ProgramTest, VersionAndHelpAloneAreAnsweredWithoutTheMenus) {
  // The input is empty, so a program that went on to the menu would meet the end of input and exit
  // with 1.
  Outcome version = testing::runPiped(binary, folder, "", {}, {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, std::string("filterbench ") + FILTERBENCH_VERSION + "\n");
  Outcome help = testing::runPiped(binary, folder, "", {}, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Exit status"), std::string::npos);
  EXPECT_EQ(help.out.find("Nacist"), std::string::npos);  // no menu
}

TEST_F(ProgramTest, WrongEntriesAreAnsweredAndTheMenuShownAgain) {
  // The picture menu refuses 0, 6, -1, abc, then 12 and the abc left behind it, six entries,
  // before 3 is accepted. The unit menu refuses 0, 4, -1, "x y" and 7, five entries, before 1. "x
  // y" counts once because text that is no number is dropped with the rest of its line.
  Outcome run = testing::runPiped(binary, folder, "0\n6\n-1\nabc\n12abc\n3\n0\n4\n-1\nx y\n7\n1\n");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const std::string wrong = wrong_line + "\n";
  std::string expected;
  for (int attempt = 0; attempt < 6; ++attempt) expected += picture_menu + wrong;  // 12abc counts twice
  expected += picture_menu + unit_menu;
  // The first unit menu is already in the expected text, so here each wrong line is followed by
  // the menu it brings back, the reverse of the loop above.
  for (int attempt = 0; attempt < 5; ++attempt) expected += wrong + unit_menu;
  EXPECT_TRUE(std::regex_match(run.out, std::regex(escaped(expected) + runLines("[0-9]+")))) << run.out;
}

TEST_F(ProgramTest, EndOfInputEndsTheProgramWithAMessageAndFailure) {
  // Input ends at the first menu, after a wrong picture, at the unit menu, after a wrong unit, and
  // in the middle of a line without a newline.
  for (const char* input : {"", "9\n", "2\n", "2\n8\n", "abc"}) {
    Outcome run = testing::runPiped(binary, folder, input);
    ASSERT_FALSE(run.timed_out) << input;
    EXPECT_EQ(run.exit_code, 1) << input;
    EXPECT_NE(run.err.find("Vstup skoncil"), std::string::npos) << input << run.err;
    EXPECT_EQ(run.out.find("Cas vypracovani"), std::string::npos) << input;
  }
}

// The length counts the data alone while the checksum covers type and data, hence the joined body.
// The checksum has to be right, or the chunk could be rejected for that rather than for the size
// it claims.
std::string pngChunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  // Most significant byte first; each cast keeps the low eight bits. 60000 is 0xEA60 and gives 00
  // 00 EA 60.
  auto bigEndian = [](uLong value) {
    return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                       static_cast<char>(value)};
  };
  return bigEndian(data.size()) + body + bigEndian(crc);
}

// A PNG whose header claims 60000x60000 pixels, more than OpenCV agrees to decode.
std::string oversizedPng() {
  // The explicit length is needed because the literal contains zero bytes: without it the string
  // would end at the first one and be empty.
  const std::string size("\x00\x00\xea\x60\x00\x00\xea\x60\x08\x00\x00\x00\x00", 13);
  // IDAT carries no pixels, so the file is only 57 bytes long although its header claims 3.6
  // billion pixels.
  return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", size) + pngChunk("IDAT", "") + pngChunk("IEND", "");
}

TEST_F(ProgramTest, APictureThatDoesNotLoadIsNamedWithItsFolderAndWhyAndNoRunStarts) {
  // make puts something at the picture's path, and why is the part of the error message that tells
  // this cause from the others.
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"missing", [](const std::string&) {}, "soubor chybi"},
      {"no picture", [](const std::string& path) { std::ofstream(path) << "this is no picture"; }, "neni obrazek"},
      {"a folder", [](const std::string& path) { mkdir(path.c_str(), 0755); }, "nelze cist"},
      // Given up after a while instead of waiting for ever.
      {"a FIFO nobody writes to", [](const std::string& path) { mkfifo(path.c_str(), 0600); }, "neni obrazek"},
      {"too large to decode", [](const std::string& path) { std::ofstream(path, std::ios::binary) << oversizedPng(); },
       "Chyba OpenCV"},
  };
  for (const Case& c : cases) {
    // A new folder for each case. The first case creates nothing and still expects a missing file,
    // so Hotel.jpg must not be there beforehand.
    testing::PictureFolder where({"Hotel.jpg"});
    c.make(where.path() + "/Hotel.jpg");
    Outcome run = testing::runPiped(binary, where.path(), "2\n1\n");
    EXPECT_EQ(run.exit_code, 1) << c.name;
    // Only the first menu: the picture is read as soon as it is chosen, so the unit menu never
    // appears and the 1 in the input goes unused.
    EXPECT_EQ(run.out, picture_menu) << c.name;
    EXPECT_NE(run.err.find("\"Hotel.jpg\""), std::string::npos) << c.name << run.err;
    EXPECT_NE(run.err.find("\"" + where.path() + "\""), std::string::npos) << c.name << run.err;
    EXPECT_NE(run.err.find(c.why), std::string::npos) << c.name << run.err;
    EXPECT_EQ(run.err.find("[ WARN"), std::string::npos) << c.name << ": OpenCV's log came through: " << run.err;
  }
}

TEST_F(ProgramTest, ResultsThatCannotBeWrittenAreAFailure) {
  for (testing::Output output : {testing::Output::full_device, testing::Output::closed}) {
    Outcome run = testing::runPiped(binary, folder, "1\n1\n", {}, {}, output);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.err.find("vystup"), std::string::npos) << run.err;
  }
}

TEST_F(ProgramTest, WithoutAnOpenClDeviceTheGpuChoicesEndBeforeAnyRunAndTheCpuStillWorks) {
  // Two ways to have no device: OpenCV told not to use one, and an OpenCL library that cannot be
  // found.
  const std::vector<Environment> no_device = {
      {{"OPENCV_OPENCL_DEVICE", "disabled"}},
      {{"OPENCV_OPENCL_RUNTIME", "/nonexistent/libOpenCL.so.1"}},
  };
  for (const Environment& environment : no_device) {
    for (const char* input : {"1\n2\n", "1\n3\n"}) {
      Outcome run = testing::runPiped(binary, folder, input, environment);
      EXPECT_EQ(run.exit_code, 1) << input;
      // The output stops after the menus, so the device is checked before the first pass, also for
      // the comparison, whose CPU half could have run.
      EXPECT_EQ(run.out, picture_menu + unit_menu) << input;
      EXPECT_NE(run.err.find("Graficky procesor neni k dispozici"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("OPENCV_OPENCL_DEVICE"), std::string::npos) << run.err;
    }
    Outcome cpu = testing::runPiped(binary, folder, "1\n1\n", environment);
    EXPECT_EQ(cpu.exit_code, 0) << cpu.err;
    EXPECT_EQ(occurrences(cpu.out, average_canny), 1);
  }
}

TEST_F(ProgramTest, AnOpenClDeviceSettingThatFindsNothingIsNamedAndOpenCvStaysQuiet) {
  const Environment wrong_device = {{"OPENCV_OPENCL_DEVICE", ":GPU:7"}};
  Outcome gpu = testing::runPiped(binary, folder, "1\n2\n", wrong_device);
  EXPECT_EQ(gpu.exit_code, 1);
  EXPECT_NE(gpu.err.find("OPENCV_OPENCL_DEVICE je nastavena na \":GPU:7\""), std::string::npos) << gpu.err;
  EXPECT_EQ(gpu.err.find("[ERROR"), std::string::npos) << gpu.err;
  // The same wrong setting must not disturb a CPU run: standard error stays empty, without even a
  // warning.
  Outcome cpu = testing::runPiped(binary, folder, "1\n1\n", wrong_device);
  EXPECT_EQ(cpu.exit_code, 0);
  EXPECT_EQ(cpu.err, "");
}

// On a terminal: the screens, the key waits and the terminal's settings.

bool sameSettings(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
         a.c_cc[VTIME] == b.c_cc[VTIME];
}

constexpr int quiet_ms = 400;  // long enough to see that the program waits

TEST_F(ProgramTest, AKeyWaitReadsTheTerminalNotTextLeftOnStandardInput) {
  const std::string input = "9\n1\n1\n";
  testing::Launch launch;
  // The session is given a pointer, so input is declared first and outlives it.
  launch.piped_input = &input;
  TerminalSession session(binary, folder, {}, launch);
  ASSERT_TRUE(session.waitFor(onTerminal(wrong_line + "\n")));  // the line's end may come apart
  EXPECT_FALSE(session.anythingWithin(quiet_ms));               // "1\n1\n" waits on standard input, unread
  session.type("k");
  ASSERT_TRUE(session.waitFor(onTerminal(unit_menu)));
  // One picture menu at the start and one after the refused 9, each on a cleared screen.
  EXPECT_EQ(occurrences(session.output(), clear_sequence + onTerminal(picture_menu)), 2);
  EXPECT_EQ(occurrences(session.output(), clear_sequence + onTerminal(unit_menu)), 1);

  // Choice 1: the run's own wait after its averages, then the last wait of the program.
  ASSERT_TRUE(session.waitFor(average_canny));
  // -1 means still running when the time is up, here because the run waits for a key.
  EXPECT_EQ(session.waitExit(quiet_ms), -1);
  session.type(" ");
  EXPECT_EQ(session.waitExit(quiet_ms), -1);
  EXPECT_FALSE(session.anythingWithin(0));
  session.type(" ");
  EXPECT_EQ(session.waitExit(), 0);
}

// A single unit's run waits after its averages and the program waits once more before it ends, two
// presses; the comparison has one wait only.
struct ChoiceCase {
  const char* choice;
  int key_presses_to_end;
};

class ChoiceOnTerminalTest : public ProgramTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(ChoiceOnTerminalTest, EndsAfterItsKeyPresses) {
  TerminalSession session(binary, folder, {});
  ASSERT_TRUE(session.waitFor(onTerminal(picture_menu)));
  session.type("1\n");
  ASSERT_TRUE(session.waitFor(onTerminal(unit_menu)));
  session.type(GetParam().choice);
  for (int press = 0; press < GetParam().key_presses_to_end; ++press) {
    // The first check lasts 2400 ms, since the run itself has to finish before its wait, and later
    // ones 400 ms. A program that needed fewer keys than stated would exit within that time and
    // fail here.
    ASSERT_EQ(session.waitExit(quiet_ms + 2000 * (press == 0)), -1) << "ended after " << press << " keys";
    session.type("q");
  }
  EXPECT_EQ(session.waitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Choices, ChoiceOnTerminalTest,
                         ::testing::Values(ChoiceCase{"1\n", 2}, ChoiceCase{"2\n", 2}, ChoiceCase{"3\n", 1}));

TEST_F(ProgramTest, TheComparisonReportStandsAloneOnTheClearedScreen) {
  TerminalSession session(binary, folder, {});
  session.type("4\n3\n");
  // The ruler comes before the speed-up line, and "x \r\n" ends that line, so after both waits the
  // report is complete.
  ASSERT_TRUE(session.waitFor(std::string(80, '-')));
  ASSERT_TRUE(session.waitFor("x \r\n"));
  const std::string& screen = session.output();
  // Keeps what follows the last clearing. The menus stood on earlier screens, so any of their text
  // left here fails the match.
  const std::string last_screen = screen.substr(screen.rfind(clear_sequence) + clear_sequence.size());
  // onTerminal works on the pattern too, because its newlines are real characters and not escape
  // sequences.
  EXPECT_TRUE(std::regex_match(last_screen, std::regex(onTerminal(report_pattern)))) << last_screen;
  session.type("q");
  EXPECT_EQ(session.waitExit(), 0);
}

TEST_F(ProgramTest, WrongNumbersOnTheTerminalStartNoRunAndKeysTypedAheadEndAWaitAtOnce) {
  TerminalSession session(binary, folder, {});
  session.type("1\n");
  ASSERT_TRUE(session.waitFor(onTerminal(unit_menu)));
  session.type("7\nk");  // the key is already there when the wait begins
  // The number is how many times the text must have appeared since the start: the first unit menu
  // came after the picture choice, the second after the 7 and its key.
  ASSERT_TRUE(session.waitFor(onTerminal(unit_menu), 2));
  session.type("0\n");
  ASSERT_TRUE(session.waitFor(onTerminal(wrong_line + "\n"), 2));
  EXPECT_FALSE(session.anythingWithin(quiet_ms));
  session.type("k");
  ASSERT_TRUE(session.waitFor(onTerminal(unit_menu), 3));
  session.type("3\n");
  ASSERT_TRUE(session.waitFor("x \r\n"));
  session.type("k");
  EXPECT_EQ(session.waitExit(), 0);
  // The match is case-sensitive: pass lines begin with "Cas", while the report's lines have "cas"
  // and are counted below.
  EXPECT_EQ(occurrences(session.output(), "Cas vypracovani"), 0);  // nothing of the single runs
  EXPECT_EQ(occurrences(session.output(), "CPU cas vypracovani"), 1);
  EXPECT_EQ(occurrences(session.output(), "GPU cas vypracovani"), 1);
}

TEST_F(ProgramTest, AnArrowKeyIsOnePressAndCtrlCIsAKeyPressToo) {
  TerminalSession session(binary, folder, {});
  session.type("1\n1\n");
  ASSERT_TRUE(session.waitFor(average_canny));
  // The key sends three bytes. If the wait took only the first, the other two would end the last
  // wait as well, and the program would exit here.
  session.type("\x1b[A");  // one arrow key: the run's wait ends, the program's last wait begins
  EXPECT_EQ(session.waitExit(quiet_ms), -1);
  // Exit status 0 shows that the byte was read as a key; an interrupt would have ended the program
  // by a signal.
  session.type("\x03");
  EXPECT_EQ(session.waitExit(), 0);
}

class SignalDuringWaitTest : public ProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(SignalDuringWaitTest, LeavesTheTerminalAsItFoundIt) {
  TerminalSession session(binary, folder, {});
  ASSERT_TRUE(session.waitFor(onTerminal(picture_menu)));
  // Taken while the menu is shown, before any key wait has changed the terminal.
  const struct termios before = session.settings();
  session.type("8\n");
  ASSERT_TRUE(session.waitFor(wrong_line));
  bool raw = false;  // the wait puts the terminal in raw mode just after the line
  // Polls for up to about 5 seconds. A signal sent before raw mode is set would prove nothing
  // about restoring it.
  for (int attempt = 0; attempt < 500 && !raw; ++attempt) {
    raw = (session.settings().c_lflag & (ECHO | ICANON)) == 0;
    if (!raw) usleep(10 * 1000);
  }
  EXPECT_TRUE(raw);
  session.sendSignal(GetParam());
  session.waitExit();
  // The program must die of the signal itself, so that its parent sees the true cause, and not
  // exit with a status of its own.
  EXPECT_EQ(session.terminationSignal(), GetParam());
  EXPECT_TRUE(sameSettings(session.settings(), before));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringWaitTest,
                         ::testing::Values(SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGUSR2, SIGALRM));

// Tries the condition at once and then every 10 ms, up to 500 times, about 5 seconds. False means
// that it never held when tried.
bool waitUntil(const std::function<bool()>& condition) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (condition()) return true;
    usleep(10 * 1000);
  }
  return false;
}

// Both flags must be off: no echo, and keys delivered without waiting for Enter.
bool isRaw(const TerminalSession& session) { return (session.settings().c_lflag & (ECHO | ICANON)) == 0; }

TEST_F(ProgramTest, CtrlZDuringAKeyWaitGivesTheShellANormalTerminalAndFgTakesRawModeBack) {
  testing::Launch job;
  job.as_job = true;
  TerminalSession session(binary, folder, {}, job);
  ASSERT_TRUE(session.waitFor(onTerminal(picture_menu)));
  const struct termios before = session.settings();
  session.type("8\n");
  ASSERT_TRUE(session.waitFor(wrong_line));
  ASSERT_TRUE(waitUntil([&] { return isRaw(session); }));
  session.sendSignal(SIGTSTP);
  ASSERT_TRUE(waitUntil([&] { return session.stopped(); }));
  // Checked while the process is stopped, when a shell would be using the terminal.
  EXPECT_TRUE(sameSettings(session.settings(), before));
  session.sendSignal(SIGCONT);
  ASSERT_TRUE(waitUntil([&] { return isRaw(session); }));
  session.type("k");  // one key, no Enter: the wait is raw again
  EXPECT_TRUE(session.waitFor(onTerminal(picture_menu), 2));
}

TEST_F(ProgramTest, AHangupIgnoredAtStartStaysIgnoredDuringAKeyWait) {
  testing::Launch nohup;
  // As nohup starts a program. A wait that set its own SIGHUP handler without looking at the
  // inherited setting would end the program here.
  nohup.ignored_signals = {SIGHUP};
  TerminalSession session(binary, folder, {}, nohup);
  session.type("8\n");
  ASSERT_TRUE(session.waitFor(wrong_line));
  ASSERT_TRUE(waitUntil([&] { return isRaw(session); }));
  session.sendSignal(SIGHUP);
  EXPECT_EQ(session.waitExit(quiet_ms), -1);
  session.type("k");
  EXPECT_TRUE(session.waitFor(onTerminal(picture_menu), 2));
}

// OpenCL has started before the first menu; its runtime's handlers must not stay in charge.
class SignalAtAMenuTest : public ProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(SignalAtAMenuTest, EndsTheProgramAsItWouldAnyProgram) {
  TerminalSession session(binary, folder, {});
  ASSERT_TRUE(session.waitFor(onTerminal(picture_menu)));
  // Sent while the program reads a menu line and not during a key wait, so the handling under test
  // is the one left after OpenCL's start.
  session.sendSignal(GetParam());
  session.waitExit();
  EXPECT_EQ(session.terminationSignal(), GetParam());
  // A read broken off by the signal must not be reported as the end of input.
  EXPECT_EQ(session.output().find("Vstup skoncil"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalAtAMenuTest, ::testing::Values(SIGQUIT, SIGUSR1, SIGABRT, SIGXCPU, SIGTERM));

TEST_F(ProgramTest, WithoutAUsableTermTheScreenIsNotCleared) {
  // A terminal that names itself dumb, and one with an empty name: the menu still appears, without
  // the clearing sequence.
  for (const char* term : {"dumb", ""}) {
    TerminalSession session(binary, folder, {{"TERM", term}});
    ASSERT_TRUE(session.waitFor(onTerminal(picture_menu))) << term;
    EXPECT_EQ(session.output().find(clear_sequence), std::string::npos) << term;
  }
}

// A picture large enough that the GPU run on PoCL takes many seconds, and one too large for
// the GPU run under an address-space limit.
class LargePictureTest : public ProgramTest {
 protected:
  // Runs after the base fixture has made the folder and writes its own pictures under the names
  // behind choice 5 (Planeta.jpg) and choice 4 (Dum.jpg). The second is 6000x4000 with one
  // channel, 24 million bytes.
  LargePictureTest() {
    cv::imwrite(folder + "/Planeta.jpg", testing::samplePicture(cv::Size(1500, 1500), 3, 5));
    cv::imwrite(folder + "/Dum.jpg", testing::samplePicture(cv::Size(6000, 4000), 1, 6));
  }
};

TEST_F(LargePictureTest, SigquitDuringTheGpuRunEndsIt) {
  TerminalSession session(binary, folder, {});
  session.type("5\n2\n");
  ASSERT_TRUE(session.waitFor(pass_canny));  // the first pass has built the kernels
  session.sendSignal(SIGQUIT);
  session.waitExit();
  EXPECT_EQ(session.terminationSignal(), SIGQUIT);
  // Fewer than the 29 Canny lines of a full run: the signal cut the run short and did not wait for
  // its end.
  EXPECT_LT(occurrences(session.output(), pass_canny), 29);
}

TEST_F(LargePictureTest, AGpuRunBeyondTheAddressSpaceLimitIsRefusedBeforeItStarts) {
  // What the program holds once OpenCL has started and the picture is read grows with the
  // machine's cores (OpenCL's and OpenCV's threads), so the limit is set above it, and below
  // what the run on a 24 MB picture needs on top (about 350 MB).
  std::uint64_t at_unit_menu = 0;
  {
    // Under a limit, however wide, the allocator keeps one arena (glibc's reserve address space
    // a thread): measured so, as the limited runs below are.
    testing::Launch launch;
    // 64 GiB. The ull suffix is needed, as the product does not fit in an int. prlimit sets the
    // limit and then runs the binary given after it.
    launch.arguments = {"--as=" + std::to_string(64ull << 30), binary};
    TerminalSession session("/usr/bin/prlimit", folder, {}, launch);
    session.type("4\n");
    ASSERT_TRUE(session.waitFor(onTerminal(unit_menu)));
    // Read at the unit menu because OpenCL has started and the picture is loaded by then, but no
    // run has begun.
    at_unit_menu = session.peakAddressSpace();
    session.sendSignal(SIGTERM);
    session.waitExit();
  }
  // A reading of zero would leave a limit of only 128 MiB, and the runs below would fail for
  // another reason than the one tested.
  ASSERT_GT(at_unit_menu, 0u);
  // 128 MiB above the measured peak: with 900 MiB at the menu the limit is 1028 MiB, enough to get
  // there again but not for the roughly 350 MB of the run.
  const std::uint64_t limit = at_unit_menu + (128ull << 20);
  const std::vector<std::string> limited = {"--as=" + std::to_string(limit), binary};
  for (const char* input : {"4\n2\n", "4\n3\n"}) {
    Outcome run = testing::runPiped("/usr/bin/prlimit", folder, input, {}, limited);
    EXPECT_EQ(run.exit_code, 1) << input << run.err;
    EXPECT_NE(run.err.find("Nedostatek pameti pro mereni na GPU"), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("cas vypracovani"), std::string::npos) << input;
  }
}

TEST_F(ProgramTest, AnOrdinaryEndLeavesTheTerminalAsItFoundIt) {
  TerminalSession session(binary, folder, {});
  ASSERT_TRUE(session.waitFor(onTerminal(picture_menu)));
  const struct termios before = session.settings();
  session.type("1\n1\n");
  ASSERT_TRUE(session.waitFor(average_canny));
  // Two keys at once, one for the run's wait and one for the program's last wait.
  session.type("ab");
  EXPECT_EQ(session.waitExit(), 0);
  EXPECT_TRUE(sameSettings(session.settings(), before));
}

}  // namespace
}  // namespace filterbench
