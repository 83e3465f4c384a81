// scankit's command line as a new user meets it: help for every command,
// the device list, and bad arguments, each refused with exit status 1
// (usage), 2 (device) or 3 (file), one sentence on standard error, and no
// file left behind.
#include "tools/ToolRun.h"

#include <gtest/gtest.h>

using tooltest::IsOneSentence;
using tooltest::Result;
using tooltest::ToolRun;

namespace {

// One command line and its expected refusal. The arguments are the whole line after the program's
// name, so global options such as --simulate come before the command. The status must match
// exactly, while the text need only occur somewhere in the error sentence.
struct BadCase {
    std::vector<std::string> args;
    int status;
    const char* says; // a part of the sentence
};

// Runs one case in a ToolRun of its own, so the final look at its files concerns this command line
// alone. The checks are EXPECT, not ASSERT: a case that fails one of them still reports the
// others, and the caller goes on to the next case.
void ExpectRefused(const BadCase& c) {
    ToolRun run;
    std::string line;
    for (const auto& a : c.args)
        line += a + " ";
    // The cases share the lines below, so a failure's line number cannot tell which one broke; the
    // joined arguments do.
    SCOPED_TRACE(line);
    const Result r = run.Run(c.args);
    EXPECT_EQ(c.status, r.status);
    EXPECT_TRUE(IsOneSentence(r.err)) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
    // Standard output can carry a page when -o is "-", so an error message must not appear there.
    EXPECT_EQ("", r.out);
    // The streamed part is evaluated only when the expectation fails, that is when at least one
    // file exists, so front() is not called on an empty list.
    EXPECT_TRUE(run.Files().empty()) << "left " << run.Files().front();
}

} // namespace

TEST(CommandLine, BadArgumentsAreOneSentenceAndLeaveNoFile) {
    // Apart from the faulty argument, most rows are complete, with --simulate and an output file,
    // so that the refusal comes from the intended fault. The exceptions are deliberate: "scan"
    // without -o tests the missing output, and the last row omits --simulate to get status 2, the
    // device error. "300dpi" and "1,5" begin with valid digits and must still be refused whole,
    // not read as 300 or 1.
    const BadCase cases[] = {
        {{"frobnicate"}, 1, "unknown command \"frobnicate\""},
        {{}, 1, "give a command"},
        {{"--simulate", "scan", "--resolution", "0", "-o", "scan.png"},
         1,
         "--resolution must be from"},
        {{"--simulate", "scan", "--resolution", "banana", "-o", "scan.png"},
         1,
         "--resolution takes a whole number"},
        {{"--simulate", "scan", "--resolution", "300dpi", "-o", "scan.png"}, 1, "not \"300dpi\""},
        {{"--simulate", "scan", "-x", "-5", "-o", "scan.png"},
         1,
         "-x is the width of the area and must be more than 0 mm"},
        {{"--simulate", "scan", "-l", "-1", "-o", "scan.png"}, 1, "cannot be negative"},
        {{"--simulate", "scan", "-y", "1,5", "-o", "scan.png"}, 1, "with a decimal point"},
        {{"--simulate", "scan", "-o", "missing/dir/scan.png"},
         3,
         "the directory \"missing/dir\" does not exist"},
        {{"-d", "nosuch", "--simulate", "scan", "-o", "scan.png"},
         2,
         "there is no scanner \"nosuch\""},
        {{"--simulate", "scan", "-o", "a.png", "-o", "b.png"}, 1, "one page goes to one file"},
        {{"--simulate", "scan", "--batch-count", "2", "-o", "a.png"},
         1,
         "--batch-count needs --batch"},
        {{"--simulate", "scan", "--batch=page-%d.png", "-o", "a.png"}, 1, "instead of -o"},
        {{"--simulate", "scan", "--batch=page.png"}, 1, "needs a page number"},
        {{"--simulate", "scan", "--batch=page-%s-%d.png"}, 1, "may hold only %d"},
        {{"--simulate", "scan", "--batch=p%d-%d.png"}, 1, "more than one page number"},
        {{"--simulate", "scan"}, 1, "needs an output file"},
        {{"--simulate", "scan", "-o", "scan.jpg"}, 1, "cannot tell the image format"},
        {{"--simulate", "scan", "-o", "scan.png", "--format", "tiff"}, 1, "make them agree"},
        {{"--simulate", "scan", "--bogus", "-o", "scan.png"}, 1, "scan has no option \"--bogus\""},
        {{"--simulate", "scan", "-o"}, 1, "run \"scankit scan --help\""},
        {{"--simulate", "scan", "--mode", "Sepia", "-o", "scan.png"},
         1,
         "--mode takes one of Color, Gray, Lineart or Halftone"},
        {{"--simulate", "scan", "--depth", "12", "-o", "scan.png"}, 1, "--depth takes 8 or 16"},
        {{"--simulate", "scan", "--depth", "16", "-o", "scan.bmp"},
         1,
         "16-bit samples go to PNG, TIFF or PNM"},
        {{"--simulate", "scan", "--mode", "Lineart", "--jpeg-quality", "80", "-o", "a.pdf"},
         1,
         "a 1-bit page stays 1-bit"},
        {{"--simulate", "scan", "--jpeg-quality", "80", "-o", "a.png"},
         1,
         "JPEG compression is offered for PDF output only"},
        {{"--simulate", "scan", "--brightness", "150", "-o", "scan.png"},
         1,
         "--brightness must be from -100 to 100"},
        {{"--simulate", "scan", "--filter", "emboss", "-o", "scan.png"},
         1,
         "--filter takes one of none, average, blur, sharp, edge-enhance, descreen"},
        {{"--simulate", "scan", "--halftone", "diamond", "-o", "scan.png"},
         1,
         "add --mode Halftone"},
        {{"--simulate", "scan", "--format", "tiff", "-o", "-"},
         1,
         "tiff cannot go to standard output"},
        {{"--simulate", "info", "extra"}, 1, "info takes no argument \"extra\""},
        {{"info"}, 2, "no scanner could be connected"},
    };
    for (const BadCase& c : cases)
        ExpectRefused(c);
}

// A name a user typed never reaches the terminal raw.
TEST(CommandLine, TypedTextIsShownWithoutControlCharacters) {
    ToolRun run;
    // The hex escape ends at "[", which is no hex digit, so the argument holds the ESC byte
    // followed by "[2J", the terminal sequence that clears the screen, and then a carriage return.
    const Result r = run.Run({"scan\x1b[2J\r", "-o", "x.png"});
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(IsOneSentence(r.err)) << r.err;
    // Only the control bytes must be gone; the printable "[2J" may remain in the quoted name,
    // harmless without its ESC.
    EXPECT_EQ(std::string::npos, r.err.find('\x1b'));
    EXPECT_EQ(std::string::npos, r.err.find('\r'));
}

TEST(CommandLine, HelpForEveryCommand) {
    ToolRun run;
    Result r = run.Run({"--help"});
    EXPECT_EQ(0, r.status);
    for (const char* c : {"list", "info", "scan", "preview", "calibrate", "measure", "buttons",
                          "--simulate", "--device"})
        EXPECT_NE(std::string::npos, r.out.find(c)) << c;
    // A command and the words its help must contain, in no particular order.
    struct Case {
        const char* command;
        std::vector<const char*> mentions;
    };
    // Option values count too: "edge-enhance" and "checkerboard" make sure the help for scan
    // spells out the choices of an option, and the words for measure are the measurements it
    // offers. A new option or value needs a word here to be covered.
    const Case cases[] = {
        {"scan",
         {"--mode",
          "--resolution",
          "-l",
          "-t",
          "-x",
          "-y",
          "--format",
          "--output",
          "--progress",
          "--batch",
          "--batch-count",
          "--depth",
          "--brightness",
          "--contrast",
          "--highlight",
          "--gamma",
          "--shadow",
          "--filter",
          "--halftone",
          "--invert",
          "--remove-dark-edge",
          "--no-pixel-calibration",
          "--rgb-correction",
          "--channel",
          "--threshold",
          "--source",
          "--jpeg-quality",
          "--calibration",
          "edge-enhance",
          "checkerboard"}},
        {"preview", {"--output", "--progress", "-l", "--source"}},
        {"calibrate", {"--source"}},
        {"measure", {"start-stop", "streaks", "noise", "flare", "registration"}},
        {"buttons", {"--count", "--timeout"}},
        {"list", {"--help"}},
        {"info", {"--help"}},
    };
    // No --simulate here: help must work with no scanner, unlike a plain "info", which ends with
    // status 2 in that situation.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        r = run.Run({c.command, "--help"});
        EXPECT_EQ(0, r.status);
        // Requested help is ordinary output and belongs on standard output; standard error stays
        // empty.
        EXPECT_EQ("", r.err);
        for (const char* m : c.mentions)
            EXPECT_NE(std::string::npos, r.out.find(m)) << m;
    }
    EXPECT_TRUE(run.Files().empty());
}

TEST(CommandLine, ListShowsTheSimulatedScanner) {
    ToolRun run;
    Result r = run.Run({"--simulate", "list"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("sim0")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("port sim:lm9831")) << r.out;
    // A bare --simulate gave the LM9831 port above; a value after "=" selects another scenario.
    r = run.Run({"--simulate=lm9832", "list"});
    EXPECT_NE(std::string::npos, r.out.find("port sim:lm9832")) << r.out;
    // Finding no scanner is a valid answer for list, so the status is 0, whereas info needs a
    // scanner and fails with 2.
    r = run.Run({"list"});
    EXPECT_EQ(0, r.status);
    EXPECT_NE(std::string::npos, r.out.find("No scanners were found")) << r.out;
}

TEST(CommandLine, InfoDescribesTheScanner) {
    ToolRun run;
    for (const char* scenario : {"lm9831", "lm9832"}) {
        SCOPED_TRACE(scenario);
        const Result r = run.Run({std::string("--simulate=") + scenario, "-d", "sim0", "info"});
        EXPECT_EQ(0, r.status) << r.err;
        // Index 5 is the last character of the scenario name: "lm9831" has '1' there and expects
        // LM9831, "lm9832" has '2' and expects LM9832.
        EXPECT_NE(std::string::npos, r.out.find(scenario[5] == '1' ? "LM9831" : "LM9832")) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("bed:         215.9 x")) << r.out;
    }
}

// -d picks one of several scanners; without it the first one is used.
TEST(CommandLine, DeviceChoosesAmongScanners) {
    ToolRun run;
    // An installed scanner (registered, here on a simulated LM9832 port)
    // beside the simulated LM9831 of --simulate.
    testsupport::WriteText(run.RegistryFile(),
                           "REGEDIT4\n\n"
                           "[HKEY_LOCAL_MACHINE\\SYSTEM\\StillImage\\Devices\\desk1]\n"
                           "\"Vendor\"=\"National Semiconductor\"\n"
                           "\"Description\"=\"LM9831 USB Scanner\"\n"
                           "\"PortName\"=\"sim:lm9832\"\n");
    // Both sources must show up in one list: the registry entry and the scanner added by
    // --simulate.
    Result r = run.Run({"--simulate", "list"});
    EXPECT_NE(std::string::npos, r.out.find("desk1")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("sim0")) << r.out;
    struct Case {
        std::vector<std::string> args;
        const char* chip;
    };
    // The rows select by device name, by port name, and not at all; the last gets the LM9832, so
    // the registered desk1 comes before sim0. The description of desk1 says LM9831 while its port
    // is an LM9832, so the expected chip follows the port and not the registry text. The third row
    // also puts the option after the command.
    const Case cases[] = {{{"--simulate", "-d", "sim0", "info"}, "LM9831"},
                          {{"--simulate", "-d", "desk1", "info"}, "LM9832"},
                          {{"--simulate", "info", "--device", "sim:lm9832"}, "LM9832"},
                          {{"--simulate", "info"}, "LM9832"}};
    for (const Case& c : cases) {
        r = run.Run(c.args);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.out.find(std::string("chip:        ") + c.chip))
            << c.args[2] << "\n"
            << r.out;
    }
}

// buttons needs the buttons enabled by the installation, and then waits
// (here until its time-out, as nothing presses them).
TEST(CommandLine, ButtonsWaitForEnabledButtons) {
    ToolRun run;
    Result r = run.Run({"--simulate", "buttons", "--timeout", "1"});
    EXPECT_EQ(2, r.status);
    EXPECT_TRUE(IsOneSentence(r.err)) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("are not enabled: set EventMask1")) << r.err;
    // The same ToolRun is kept, so the next run meets this registry file; the button runs further
    // down rely on it too.
    testsupport::WriteText(run.RegistryFile(),
                           "REGEDIT4\n\n"
                           "[HKEY_LOCAL_MACHINE\\SYSTEM\\StillImage\\Devices\\sim0\\DeviceData]\n"
                           "\"EventMask1\"=\"1\"\n\"EventMask2\"=\"1\"\n");
    r = run.Run({"--simulate", "buttons", "--timeout", "1"});
    EXPECT_EQ(0, r.status) << r.err;
    // The notice goes to standard error, which leaves standard output for the button lines alone.
    // Running into the time-out is a normal end with status 0.
    EXPECT_EQ("Waiting for button presses on sim0 (Ctrl-C ends)...\n", r.err);
    EXPECT_EQ("", r.out);
    r = run.Run({"--simulate", "buttons", "--count", "0"});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("--count must be from 1")) << r.err;

    // A simulated scanner whose buttons are pressed at given times (real
    // time: buttons are watched on the real clock): scan, then, after the
    // driver's 5 s debounce, copy; each held for three of its 500 ms polls.
    testsupport::TempDir scenarios;
    const std::string pressed = scenarios.File("pressed.scn");
    // The first press lasts from 500 to 2000 ms. The second starts at 7500 ms, 7000 ms after the
    // first began and 5500 ms after it ended, so it clears the 5000 ms debounce either way. Moving
    // it closer could lose the second press.
    testsupport::WriteText(pressed, "base=ideal\nbuttons=500:0xD0/1500,7500:0xC8/1500\n");
    r = run.Run({"--simulate=" + pressed, "buttons", "--count", "2", "--timeout", "60"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("button 1 (scan)\nbutton 2 (copy)\n", r.out);

    // Until interrupted: Ctrl-C, once it is waiting, ends the wait cleanly.
    const std::string err = testsupport::ShellQuote(run.File("../wait.err"));
    // The braces keep the "&" to the tool alone, so $! is its pid and the cd has already taken
    // effect. The loop waits for the notice, at most 300 times 0.1 s or about 30 s, because an
    // interrupt sent before the tool is ready would prove nothing. The final wait makes the tool's
    // exit status that of the whole command.
    const std::string cmd =
        "cd " + testsupport::ShellQuote(run.Dir()) + " && { " + run.Env() + " " +
        testsupport::ShellQuote(SCANKIT_TOOL) + " --simulate buttons >/dev/null 2>" + err +
        " & pid=$!; i=0; until grep -q Waiting " + err +
        " 2>/dev/null || [ $i -ge 300 ]; do sleep 0.1; i=$((i+1)); done; kill -INT $pid; "
        "wait $pid; }";
    EXPECT_EQ(0, testsupport::RunCommand(cmd));
    // The file lies beside the run's directory, not inside it, so it is removed here by name.
    std::remove(run.File("../wait.err").c_str());
}

// The man page is installed where man looks and renders cleanly.
TEST(CommandLine, ManPageIsInstalled) {
    testsupport::TempDir prefix;
    std::string out;
    // Installs from the build tree into a temporary prefix, so the system's own directories stay
    // untouched. Standard error is merged into the output to show why an installation failed.
    ASSERT_EQ(0, testsupport::RunCommand(
                     "cmake --install " + testsupport::ShellQuote(SCANKIT_BUILD_DIR) +
                         " --prefix " + testsupport::ShellQuote(prefix.Path()) + " 2>&1",
                     &out))
        << out;
    const std::string page = prefix.File("share/man/man1/scankit.1");
    // ReadText returns an empty string for a missing file, so this one check covers both a page
    // that was not installed and an empty one.
    ASSERT_FALSE(testsupport::ReadText(page).empty());
    // Skipping comes after the installation checks, so those still count on a machine without
    // groff.
    if (testsupport::RunCommand("groff -v >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "groff is not installed";
    // The order of the redirections matters: standard error first goes to the captured output,
    // then the rendered page is discarded. Reversed, both would be lost and the test could not see
    // a warning. Warnings alone do not change groff's exit status, so the text has to be checked
    // as well.
    ASSERT_EQ(0, testsupport::RunCommand("groff -ww -man -Tutf8 " + testsupport::ShellQuote(page) +
                                             " 2>&1 >/dev/null",
                                         &out));
    EXPECT_EQ("", out); // no warnings
}
