// scankit's command line as a new user meets it: help for every command,
// the device list, and bad arguments, each refused with exit status 1
// (usage), 2 (device) or 3 (file), one sentence on standard error, and no
// file left behind.
#include "Json.h"
#include "tools/ToolRun.h"

#include <gtest/gtest.h>

#include <algorithm>

using tooltest::IsOneSentence;
using tooltest::Result;
using tooltest::ToolRun;

namespace {

// One command line, given without the program name, and how it must fail. The status tells the
// failure classes apart, and `says` is a fragment rather than the whole sentence, so the wording
// around it may change without breaking the row.
struct BadCase {
    std::vector<std::string> args;
    int status;
    const char* says; // a part of the sentence
};

// Runs one bad command line and checks the whole contract of a refusal together: the status, a
// single sentence on standard error that contains the row's fragment, nothing on standard output,
// and no file left. A script reading standard output therefore never mistakes an error for data.
void ExpectRefused(const BadCase& c) {
    // A new ToolRun for each case, so a file found afterwards can only come from this command line
    // and not from an earlier row.
    ToolRun run;
    SCOPED_TRACE(tooltest::CommandLine(c.args));
    const Result r = run.Run(c.args);
    EXPECT_EQ(c.status, r.status);
    EXPECT_TRUE(IsOneSentence(r.err)) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
    EXPECT_EQ("", r.out);
    // The message after << is evaluated only when the expectation fails, which is when the list
    // has an entry, so front() is not called on an empty list.
    EXPECT_TRUE(run.Files().empty()) << "left " << run.Files().front();
}

} // namespace

// Usage errors must be found before a page is scanned or an output opened; that is why most rows
// name an output file and the test still expects an empty directory.
TEST(CommandLine, BadArgumentsAreOneSentenceAndLeaveNoFile) {
    // Each row is sound apart from what it tests, so the fragment shows which check refused it.
    // "-d nosuch" is well-formed but names no device and ends with 2; "missing/dir/scan.png" is a
    // valid name in a directory that isn't there and ends with 3. The rows without --simulate
    // count on the run finding no scanner. With --batch-increment 0, "p%d.png" would give page
    // after page the same name, so it is refused at the start.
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
        {{"--simulate", "scan", "--batch=page.png"},
         1,
         "only a PDF holds all the pages in one file"},
        {{"--simulate", "scan", "--batch=doc.pdf", "--batch-increment", "2"},
         1,
         "\"doc.pdf\" is one document of all the pages"},
        {{"--simulate", "scan", "--batch=page-%s-%d.png"}, 1, "may hold only %d"},
        {{"--simulate", "scan", "--batch=p%d-%d.png"}, 1, "more than one page number"},
        {{"--simulate", "scan"}, 1, "needs an output file"},
        {{"--simulate", "scan", "-o", "scan.gif"}, 1, "cannot tell the image format"},
        {{"--simulate", "scan", "--compression", "best", "-o", "scan.png"},
         1,
         "--compression takes fast, default or small"},
        {{"--simulate", "scan", "--mode", "Lineart", "-o", "scan.jpg"},
         1,
         "a 1-bit image goes to PNG, TIFF, PDF, PNM or BMP, not to jpeg"},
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
         "a JPEG quality applies to JPEG files and PDF pages only"},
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
        {{"info"}, 2, "no scanner is attached"},
        {{"list"}, 2, "no scanners were found"},
        {{"-f", "%d%n"}, 2, "no scanners were found"},
        // --simulate takes its scenario only as --simulate=NAME: a word
        // after it is no scenario (here it would have scanned).
        {{"--simulate", "help", "scan", "-o", "a.png"},
         1,
         "a scenario is given as --simulate=NAME"},
        {{"--simulate", "-f", "%x"}, 1, "-f takes %d, %v, %m, %t, %i, %p, %n and %% in its format"},
        {{"--simulate", "-f", "%d%"}, 1, "not \"a % at its end\""},
        {{"--simulate", "-f", "%d", "info"}, 1, "-f lists the scanners"},
        {{"--simulate", "-A", "preview"}, 1, "-A shows the options of scan"},
        {{"--simulate=ideal", "scan", "-n", "-T"}, 1, "give one of them"},
        {{"--simulate=ideal", "scan", "--batch-start", "3", "-o", "a.png"},
         1,
         "--batch-start numbers the files of --batch"},
        {{"--simulate=ideal", "scan", "--batch-increment", "2", "-o", "a.png"},
         1,
         "--batch-increment numbers the files of --batch"},
        {{"--simulate=ideal", "scan", "--batch=p%d.png", "--batch-increment", "0"},
         1,
         "the same file name"},
        {{"--simulate=ideal", "scan", "--batch=p%d.png", "--batch-start", "-1"},
         1,
         "--batch-start must be from 0"},
    };
    // ExpectRefused uses EXPECT checks, so a failing row is reported with its command line and the
    // rows after it still run.
    for (const BadCase& c : cases)
        ExpectRefused(c);
}

// A name a user typed never reaches the terminal raw.
TEST(CommandLine, TypedTextIsShownWithoutControlCharacters) {
    // The command word holds an escape sequence that clears a terminal and a carriage return that
    // could overwrite the start of the line. The error sentence may quote the word, but neither
    // raw byte may be in it.
    ToolRun run;
    const Result r = run.Run({"scan\x1b[2J\r", "-o", "x.png"});
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(IsOneSentence(r.err)) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find('\x1b'));
    EXPECT_EQ(std::string::npos, r.err.find('\r'));
}

// No --simulate is given here, so help has to work with no scanner present.
TEST(CommandLine, HelpForEveryCommand) {
    ToolRun run;
    Result r = run.Run({"--help"});
    EXPECT_EQ(0, r.status);
    // The general help must name the commands and the two options that choose a scanner; a command
    // added to the tool needs its name in this list to be covered.
    for (const char* c : {"list", "info", "scan", "preview", "calibrate", "measure", "buttons",
                          "--simulate", "--device"})
        EXPECT_NE(std::string::npos, r.out.find(c)) << c;
    // A command and the words its own help must contain. The words are looked up one by one, so
    // their order and the layout of the help text are free.
    struct Case {
        const char* command;
        std::vector<const char*> mentions;
    };
    // The lists hold option names and also some values an option takes, such as "edge-enhance" for
    // --filter, so that a user can find the accepted values without provoking an error.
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
          "--no-rgb-correction",
          "--channel",
          "--threshold",
          "--source",
          "--jpeg-quality",
          "--compression",
          "--calibration",
          "edge-enhance",
          "checkerboard"}},
        {"preview", {"--output", "--progress", "-l", "--source"}},
        {"calibrate", {"--source"}},
        {"measure", {"start-stop", "streaks", "noise", "flare", "registration"}},
        {"buttons", {"--count", "--timeout", "--enable"}},
        {"list", {"--help"}},
        {"info", {"--help"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        r = run.Run({c.command, "--help"});
        EXPECT_EQ(0, r.status);
        // Help that was asked for is a result: it goes to standard output with status 0, while
        // standard error stays empty. That lets a user pipe it into a pager.
        EXPECT_EQ("", r.err);
        for (const char* m : c.mentions)
            EXPECT_NE(std::string::npos, r.out.find(m)) << m;
    }
    // The same ToolRun served the whole loop, so this one check covers the help runs of all the
    // commands.
    EXPECT_TRUE(run.Files().empty());
}

// Plain --simulate gives the port sim:lm9831, and --simulate=lm9832 changes the port to that
// scenario, while the device name stays sim0 for both.
TEST(CommandLine, ListShowsTheSimulatedScanner) {
    ToolRun run;
    Result r = run.Run({"--simulate", "list"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("sim0")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("port sim:lm9831")) << r.out;
    r = run.Run({"--simulate=lm9832", "list"});
    EXPECT_NE(std::string::npos, r.out.find("port sim:lm9832")) << r.out;
    // The vendor once, also where the model name repeats it.
    EXPECT_EQ("sim0     Orvane Velmora M50C (port sim:lm9832)\n", r.out);
}

// Describes the simulated scanner of both chips, picked by its name with -d, and expects the same
// bed width for the two.
TEST(CommandLine, InfoDescribesTheScanner) {
    ToolRun run;
    for (const char* scenario : {"lm9831", "lm9832"}) {
        SCOPED_TRACE(scenario);
        const Result r = run.Run({std::string("--simulate=") + scenario, "-d", "sim0", "info"});
        EXPECT_EQ(0, r.status) << r.err;
        // The sixth character of the scenario name is the digit that differs: "lm9831"[5] is '1'
        // and selects "LM9831", while "lm9832"[5] is '2' and selects "LM9832". A scenario with
        // another name needs a different way to choose the expected chip.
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
    // Both scanners must be in the list first; otherwise the choices below would not show that -d
    // picked one of several.
    Result r = run.Run({"--simulate", "list"});
    EXPECT_NE(std::string::npos, r.out.find("desk1")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("sim0")) << r.out;
    struct Case {
        std::vector<std::string> args;
        const char* chip;
    };
    // The description of desk1 says LM9831 but its port is a simulated LM9832, so the expected
    // "LM9832" shows that the chip is found through the port and not copied from the text. The
    // rows choose by name, by port name with the option after the command, and not at all; the
    // last one gives LM9832, so the registered scanner comes before the simulated one.
    const Case cases[] = {{{"--simulate", "-d", "sim0", "info"}, "LM9831"},
                          {{"--simulate", "-d", "desk1", "info"}, "LM9832"},
                          {{"--simulate", "info", "--device", "sim:lm9832"}, "LM9832"},
                          {{"--simulate", "info"}, "LM9832"}};
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args)
            line += " " + a;
        SCOPED_TRACE(line);
        r = run.Run(c.args);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.out.find(std::string("chip:        ") + c.chip)) << r.out;
    }
}

// buttons waits for presses (here until its time-out, as nothing presses
// them): as installed, the driver settings enable the buttons of a scanner
// without settings of its own; buttons --enable writes the device's own.
TEST(CommandLine, ButtonsWaitForEnabledButtons) {
    ToolRun run;
    // Nothing presses a button, so the one-second limit ends the wait, and that counts as success.
    // The waiting notice goes to standard error, which leaves standard output for the button lines
    // alone.
    Result r = run.Run({"--simulate", "buttons", "--timeout", "1"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("Waiting for button presses on sim0 (Ctrl-C ends)...\n", r.err);
    r = run.Run({"--simulate", "buttons", "--enable"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("The buttons of sim0 are enabled in " + run.RegistryFile() + ".\n", r.err);
    // Read back from the file itself: the message printed above only claims the change, while this
    // shows that both masks were written under the device's own key.
    const std::string registry = testsupport::ReadText(run.RegistryFile());
    EXPECT_NE(std::string::npos,
              registry.find("[HKEY_LOCAL_MACHINE\\SYSTEM\\StillImage\\Devices\\sim0\\DeviceData]\n"
                            "\"EventMask1\"=\"1\"\n\"EventMask2\"=\"1\"\n"))
        << registry;
    // A registry that cannot be written (the system's, for a user) is one
    // sentence and the file error's status.
    std::string unwritable;
    // The command is put together by hand because it needs another registry path: SCANKIT_REGISTRY
    // stands after run.Env(), and in a shell the later assignment of a variable wins. The
    // directory in the path does not exist, so the file cannot be created. "2>&1 >/dev/null", in
    // that order, sends standard error to the captured output and drops standard output; the other
    // way round both would be dropped.
    EXPECT_EQ(3, testsupport::RunCommand(
                     run.Env() + " SCANKIT_REGISTRY=" +
                         testsupport::ShellQuote(run.File("no-such-dir/registry.reg")) + " " +
                         testsupport::ShellQuote(SCANKIT_TOOL) +
                         " --simulate buttons --enable 2>&1 >/dev/null </dev/null",
                     &unwritable));
    EXPECT_TRUE(IsOneSentence(unwritable)) << unwritable;
    EXPECT_NE(std::string::npos, unwritable.find("cannot be written")) << unwritable;
    // The same wait as at the start, now with the device's own settings in the registry: enabling
    // the buttons must not change the notice or the status.
    r = run.Run({"--simulate", "buttons", "--timeout", "1"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("Waiting for button presses on sim0 (Ctrl-C ends)...\n", r.err);
    EXPECT_EQ("", r.out);
    r = run.Run({"--simulate", "buttons", "--count", "0"});
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.err.find("--count must be from 1")) << r.err;

    // A simulated scanner whose buttons are pressed at given times (real
    // time: buttons are watched on the real clock): scan, then, after the
    // driver's 5 s debounce, copy; each held for three of its 500 ms polls.
    testsupport::TempDir scenarios;
    // An entry is start time, value and duration in milliseconds. A press of 1500 ms spans 1500 /
    // 500 = 3 polls, so it is not missed between two of them. The second starts at 7500, which is
    // 7000 ms after the first began and 5500 ms after it ended at 2000, beyond the 5000 ms
    // debounce by either measure. Shorter gaps could make the second press vanish.
    const std::string pressed = scenarios.File("pressed.scn");
    testsupport::WriteText(pressed, "base=ideal\nbuttons=500:0xD0/1500,7500:0xC8/1500\n");
    // The run should end by itself at the second press; the 60 seconds only keep a missed press
    // from hanging the test.
    r = run.Run({"--simulate=" + pressed, "buttons", "--count", "2", "--timeout", "60"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ("button 1 (scan)\nbutton 2 (copy)\n", r.out);

    // Until interrupted: Ctrl-C, once it is waiting, ends the wait cleanly.
    testsupport::TempDir logs; // of this test alone
    // Already quoted for the shell, so it is joined into the command below as it stands; quoting
    // it again would change the name.
    const std::string err = testsupport::ShellQuote(logs.File("wait.err"));
    // The braces keep the tool a direct background job: without them the & would take in the cd as
    // well, and $! would name a subshell. The loop waits for the notice for up to 300 x 0.1 = 30
    // s, because a signal sent earlier could arrive before the tool is ready for it. A shell
    // without job control starts background commands with SIGINT ignored, so the tool must set its
    // own handler to end here. The final wait hands the tool's status on as that of the whole
    // command.
    const std::string cmd =
        "cd " + testsupport::ShellQuote(run.Dir()) + " && { " + run.Env() + " " +
        testsupport::ShellQuote(SCANKIT_TOOL) + " --simulate buttons >/dev/null 2>" + err +
        " & pid=$!; i=0; until grep -q Waiting " + err +
        " 2>/dev/null || [ $i -ge 300 ]; do sleep 0.1; i=$((i+1)); done; kill -INT $pid; "
        "wait $pid; }";
    // For buttons, Ctrl-C is the normal way to stop, as the notice says, so the status is 0; an
    // interrupted calibration ends with 130 instead.
    EXPECT_EQ(0, testsupport::RunCommand(cmd));
}

// The man page is installed where man looks and renders cleanly.
TEST(CommandLine, ManPageIsInstalled) {
    testsupport::TempDir prefix;
    // InstallInto gives back an error text, empty on success, so comparing it with "" prints the
    // reason when the installation fails.
    ASSERT_EQ("", tooltest::InstallInto(prefix.Path()));
    std::string out;
    const std::string page = prefix.File("share/man/man1/scankit.1");
    // ReadText returns an empty string for a missing file too, so this one check covers both a
    // page that was not installed and an empty one.
    ASSERT_FALSE(testsupport::ReadText(page).empty());
    // Looked at after the installation checks, so those still count on a machine without groff;
    // the skip leaves out just the rendering.
    if (testsupport::RunCommand("groff -v >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "groff is not installed";
    // -ww turns on groff's warnings. The rendered page is thrown away and standard error is
    // captured, so `out` holds nothing but complaints.
    ASSERT_EQ(0, testsupport::RunCommand("groff -ww -man -Tutf8 " + testsupport::ShellQuote(page) +
                                             " 2>&1 >/dev/null",
                                         &out));
    EXPECT_EQ("", out); // no warnings
}

// The install tests stage the tree in their own directory, the files
// whose directories are absolute (the udev rules and the systemd unit under
// /etc for a /usr/local build) included: a test run as root must not write
// into the machine's /etc.
TEST(CommandLine, AnInstallForATestStaysInItsDirectory) {
    testsupport::TempDir root;
    ASSERT_EQ("", tooltest::InstallInto(root.Path()));
    // The path each file has from /, below the staging directory.
    const auto staged = [&](std::string dir, const char* name) {
        // An absolute directory such as /etc/x becomes etc/x, so the file is sought at
        // <root>/etc/x/<name>; a relative one is used as it is. The test for an empty string comes
        // first because front() needs a character. `dir` is a copy, so erasing from it does not
        // touch the caller's value.
        if (!dir.empty() && dir.front() == '/')
            dir.erase(0, 1);
        return root.File(dir + "/" + name);
    };
    // Finding the files below the staging directory shows that they were redirected there,
    // absolute directory or not.
    EXPECT_FALSE(testsupport::ReadText(staged(SCANKIT_UDEV_RULES_DIR, "60-scankit.rules")).empty());
    EXPECT_FALSE(
        testsupport::ReadText(staged(SCANKIT_SYSTEMD_UNIT_DIR, "scankit-serve.service")).empty());
}

// What scanimage users type: each accepted form, what it prints and the
// files it leaves (none unless named).
TEST(CommandLine, ScanimageHabits) {
    // `files` must be in ascending order, because the names found are sorted before the
    // comparison.
    struct Case {
        std::vector<std::string> args;
        const char* out; // a part of standard output; "" = nothing
        std::vector<std::string> files;
    };
    // In the format row, %% prints a percent sign and %n ends the line, hence the "|%\n" at the
    // end of the expected text. A test scan at 50 dpi reports 425 pixels across: 215.9 mm / 25.4 x
    // 50 = 425. Rows with -n or -T list no files, so they also show that a dry run or test scan
    // writes none, even when -o names one.
    const Case cases[] = {
        {{"-V"}, "scankit 0.1.0\n", {}},
        {{"--version"}, "scankit 0.1.0\n", {}},
        {{"--simulate", "--device-name", "sim0", "info"}, "chip:        LM9831", {}},
        {{"--simulate", "info", "-d", "sim0"}, "chip:        LM9831", {}},
        {{"--simulate=ideal", "scan", "--resolution", "50", "--output-file", "a.pgm", "--mode",
          "Gray"},
         "",
         {"a.pgm"}},
        {{"--simulate", "-f", "%d|%v|%m|%t|%i|%p|%%%n"},
         "sim0|National Semiconductor|LM9831 USB Scanner|flatbed scanner|0|sim:lm9831|%\n",
         {}},
        {{"--simulate", "--formatted-device-list=%d%n", "list"}, "sim0\n", {}},
        {{"--simulate", "-A"}, "    --resolution             50..1200 dpi [600]\n", {}},
        {{"--simulate=lm9832", "scan", "--all-options"},
         "    --depth                  8|16 [8]\n",
         {}},
        {{"--simulate=lm9832", "-A"}, "50..2400 dpi", {}},
        {{"--simulate=ideal", "scan", "-n", "-o", "unwritten.png"}, "nothing was scanned", {}},
        {{"--simulate=ideal", "scan", "--dont-scan"}, "nothing was scanned", {}},
        {{"--simulate=ideal", "scan", "-T", "--resolution", "50", "--mode", "Gray"},
         "Test scan of page 1 passed: 425 x 584 pixels at 50 dpi, 8 bits per pixel, 584 lines",
         {}},
        {{"--simulate=ideal", "scan", "--test", "--resolution", "50", "--batch", "--batch-count",
          "2"},
         "Test scan of page 2 passed",
         {}},
        // The numbers in the names: start 8, step -4.
        {{"--simulate=ideal", "scan", "--resolution", "50", "--mode", "Lineart",
          "--batch=p%03d.pbm", "--batch-count", "3", "--batch-start", "8", "--batch-increment",
          "-4"},
         "",
         {"p000.pbm", "p004.pbm", "p008.pbm"}},
    };
    for (const Case& c : cases) {
        // Made inside the loop, so the exact comparison of file names below sees what this row
        // wrote and nothing from the rows before.
        ToolRun run;
        SCOPED_TRACE(tooltest::CommandLine(c.args));
        const Result r = run.Run(c.args);
        EXPECT_EQ(0, r.status) << r.err;
        EXPECT_EQ("", r.err);
        // An empty `out` needs its own branch: find("") succeeds in any string, so the search
        // would pass even if the tool had printed something.
        if (*c.out)
            EXPECT_NE(std::string::npos, r.out.find(c.out)) << r.out;
        else
            EXPECT_EQ("", r.out);
        // The order in which files are listed is not relied on; sorting makes the comparison
        // independent of it.
        std::vector<std::string> files = run.Files();
        std::sort(files.begin(), files.end());
        EXPECT_EQ(c.files, files);
    }
}

// A batch whose page numbers would go below 0 stops there and says which
// pages it kept.
TEST(CommandLine, BatchNumbersStayAtOrAboveZero) {
    ToolRun run;
    // Three pages from 1 in steps of -1 would be numbered 1, 0 and -1. The first two are valid and
    // get scanned; the third cannot be a page number.
    const Result r = run.Run({"--simulate=ideal", "scan", "--resolution", "50", "--mode", "Lineart",
                              "--batch=p%d.pbm", "--batch-count", "3", "--batch-start", "1",
                              "--batch-increment", "-1"});
    // The status is that of a usage error although two pages were saved, so a caller can tell that
    // the batch is incomplete.
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(IsOneSentence(r.err)) << r.err;
    EXPECT_NE(std::string::npos,
              r.err.find("would number page 3 -1, so the batch stopped there; \"p1.pbm\" and "
                         "\"p0.pbm\" were saved"))
        << r.err;
    // Unlike a request refused at the start, this one keeps its finished pages: p1.pbm and p0.pbm
    // stay, and no file for page 3 is begun.
    std::vector<std::string> files = run.Files();
    std::sort(files.begin(), files.end());
    EXPECT_EQ((std::vector<std::string>{"p0.pbm", "p1.pbm"}), files);
}

// list --json and info --json are valid JSON (read back by Python's
// parser) with exactly the documented keys, also for names from the
// registry holding quotes, backslashes, control characters and non-ASCII
// letters.
TEST(CommandLine, JsonHasTheDocumentedKeys) {
    if (testsupport::RunCommand("python3 -c 'import json' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not installed";
    ToolRun run;
    // desk1 connects (a vendor and description the driver knows); odd2 is
    // only listed.
    testsupport::WriteText(run.RegistryFile(),
                           "REGEDIT4\n\n"
                           "[HKEY_LOCAL_MACHINE\\SYSTEM\\StillImage\\Devices\\desk1]\n"
                           "\"Vendor\"=\"National Semiconductor\"\n"
                           "\"Description\"=\"LM9831 USB Scanner\"\n"
                           "\"PortName\"=\"sim:lm9832\"\n\n"
                           "[HKEY_LOCAL_MACHINE\\SYSTEM\\StillImage\\Devices\\odd2]\n"
                           "\"Vendor\"=\"Q\\\"uote\x01\"\n"
                           "\"Description\"=\"Caf\xc3\xa9 \\\\ scanner\"\n"
                           "\"PortName\"=\"usb:001:099\"\n");
    // A command and Python assertions about its output, which the script below has parsed into d.
    struct Case {
        std::vector<std::string> args;
        const char* check; // Python on the document d
    };
    // "3 *" expects exactly three scanners: desk1, odd2 and sim0. Keys are compared as sorted
    // lists, so their order is free, but a missing or additional key fails; a new key in the tool
    // must be added here as well. desk1 comes from the registry and yet counts as simulated, while
    // odd2 on a usb port does not.
    const Case cases[] = {
        {{"--simulate", "list", "--json"},
         "s = {x['name']: x for x in d['scanners']}; "
         "assert [sorted(x) for x in d['scanners']] == 3 * [sorted(['name', 'vendor', 'model', "
         "'port', 'simulated'])], d; "
         "assert s['odd2'] == {'name': 'odd2', 'vendor': 'Q\"uote\\x01', 'model': "
         "'Caf\\u00e9 \\\\ scanner', 'port': 'usb:001:099', 'simulated': False}, s; "
         "assert s['sim0'] == {'name': 'sim0', 'vendor': 'National Semiconductor', 'model': "
         "'LM9831 USB Scanner', 'port': 'sim:lm9831', 'simulated': True}, s"},
        {{"--simulate", "info", "--json", "-d", "desk1"},
         "assert sorted(d) == sorted(['name', 'vendor', 'model', 'port', 'simulated', "
         "'model_key', 'model_id', 'model_name', 'chip', 'optical_dpi', 'resolution_min', "
         "'resolution_max', 'bed_width_mm', 'bed_height_mm', 'modes', 'depths', 'sources', "
         "'settings_file', 'lamp_warm']), d; "
         "assert (d['name'], d['chip'], d['depths'], d['simulated']) == ('desk1', 'LM9832', [8, "
         "16], True), d; "
         "assert (d['resolution_min'], d['resolution_max'], d['bed_width_mm']) == (50, 2400, "
         "215.9), d; "
         "assert d['modes'] == ['Color', 'Gray', 'Lineart', 'Halftone']; "
         "assert d['sources'][1] == 'adf' and isinstance(d['lamp_warm'], bool)"},
        {{"--simulate", "info", "--json"}, "assert d['name'] == 'desk1'"},
        {{"--simulate", "info", "--json", "-d", "sim0"},
         "assert (d['chip'], d['depths'], d['resolution_max']) == ('LM9831', [8], 1200), d"},
    };
    // The document and the script are kept out of the tool's own directory.
    testsupport::TempDir tmp;
    for (const Case& c : cases) {
        // Every row starts with --simulate, so args[1] is the command; a row with fewer than two
        // arguments would read past the end.
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        const std::string doc = tmp.File("doc.json");
        const Result r = run.Run(c.args, doc);
        EXPECT_EQ(0, r.status) << r.err;
        std::string said;
        // A document that is not valid JSON raises an exception in json.load, and a false
        // assertion raises one too; either ends Python with a nonzero status. The encoding is
        // named so that the result does not depend on the machine's locale.
        const std::string py = "import json, sys\nd = json.load(open(sys.argv[1], "
                               "encoding='utf-8'))\n" +
                               std::string(c.check) + "\n";
        testsupport::WriteText(tmp.File("check.py"), py);
        // Python's traceback goes to standard error; 2>&1 brings it into `said`, so a failure
        // shows both the assertion and the document.
        EXPECT_EQ(0, testsupport::RunCommand("python3 " +
                                                 testsupport::ShellQuote(tmp.File("check.py")) +
                                                 " " + testsupport::ShellQuote(doc) + " 2>&1",
                                             &said))
            << said << testsupport::ReadText(doc);
    }
}

// The JSON writer's strings from any bytes: valid UTF-8 passes, control
// characters are escaped, anything else is U+FFFD (one per byte).
TEST(CommandLine, JsonStringsFromAnyBytes) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\n\t\r\x01\x1f\x7f", "\"\\n\\t\\r\\u0001\\u001f\\u007f\""},
        {"Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x96\xa8",
         "\"Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x96\xa8\""},
        {"\xff\xc3", "\"\\ufffd\\ufffd\""},                       // a stray byte, a cut sequence
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},                       // an overlong '/'
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},            // a surrogate
        {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""}, // past U+10FFFF
        {std::string("a\0b", 3), "\"a\\u0000b\""},
    };
    // Calls the writer directly in this process, since a command-line argument could not carry a
    // zero byte.
    for (const auto& [in, want] : cases)
        EXPECT_EQ(want, scankit_tool::JsonString(in)) << in;
}
