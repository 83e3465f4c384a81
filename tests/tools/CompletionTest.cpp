// The option lists a user is offered: -A, and the shell completion files,
// installed where bash-completion and zsh look for them, both answering a
// Tab as a user sees it (zsh on a pseudo-terminal), the bash one with
// every option the commands' help shows and none they lack (so the files
// cannot fall behind the options).
#include "tools/ToolRun.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

using tooltest::ToolRun;

namespace {

// The tests load both files straight from the source tree. InstalledWhereTheShellsLook compares
// the installed copies with them as text, which is what lets the other results stand for the
// installed files too.
const std::string kBash =
    std::string(SCANKIT_SOURCE_DIR) + "/tools/scankit/completion/scankit.bash";
const std::string kZsh = std::string(SCANKIT_SOURCE_DIR) + "/tools/scankit/completion/_scankit";

// A set drops order and repeats, so callers compare only which lines occur. Skipping empty lines
// matters to Complete: bash's printf with an empty COMPREPLY still prints one blank line, which
// has to read as "nothing offered".
std::set<std::string> Lines(const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.insert(line);
    return out;
}

// What bash's completion offers for the words (the last one is the word
// being completed), the tool as the first word.
std::set<std::string> Complete(const ToolRun& run, const std::vector<std::string>& words) {
    // Each word is quoted on its own so that an empty last word (Tab after a space) survives as an
    // array element.
    std::string script = "source " + testsupport::ShellQuote(kBash) + "; COMP_WORDS=(" +
                         testsupport::ShellQuote(SCANKIT_TOOL);
    for (const std::string& w : words)
        script += " " + testsupport::ShellQuote(w);
    // The tool is element 0, so words.size() is the index of the last word: {"scan", "--mo"} gives
    // COMP_WORDS=(tool scan --mo) and COMP_CWORD=2. _scankit is called directly and without
    // arguments, so it has to work from these two variables alone.
    script += "); COMP_CWORD=" + std::to_string(words.size()) +
              "; _scankit; printf '%s\\n' \"${COMPREPLY[@]}\"";
    std::string out;
    // The script is quoted a second time as a whole, being one argument of bash -c. Its exit
    // status is that of the final printf, so an error inside the completion shows through 2>&1
    // instead: the message becomes an extra "offer" and the caller's comparison fails.
    EXPECT_EQ(0, testsupport::RunCommand("cd " + testsupport::ShellQuote(run.Dir()) + " && " +
                                             run.Env() + " bash -c " +
                                             testsupport::ShellQuote(script) + " 2>&1",
                                         &out))
        << out;
    return Lines(out);
}

// The options a command's --help lists ("-o,--output FILE" gives both).
std::set<std::string> HelpOptions(const ToolRun& run, const std::string& command) {
    // An empty command asks for the tool's own help, with the global options.
    std::vector<std::string> args;
    if (!command.empty())
        args.push_back(command);
    args.push_back("--help");
    const tooltest::Result r = run.Run(args);
    EXPECT_EQ(0, r.status);
    std::set<std::string> out;
    // Takes the text from a line's first dash up to the next space. "  -o,--output FILE" captures
    // "-o,--output", which the loop below splits at the comma; lines that begin with anything but
    // an indented dash are passed over.
    const std::regex option(R"(^\s+(-[^ ]+))");
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, option))
            continue;
        std::istringstream names(m[1].str());
        for (std::string name; std::getline(names, name, ',');)
            out.insert(name);
    }
    return out;
}

} // namespace

TEST(Completion, InstalledWhereTheShellsLook) {
    testsupport::TempDir prefix;
    ASSERT_EQ("", tooltest::InstallInto(prefix.Path()));
    EXPECT_EQ(testsupport::ReadText(kBash),
              testsupport::ReadText(prefix.File("share/bash-completion/completions/scankit")));
    EXPECT_EQ(testsupport::ReadText(kZsh),
              testsupport::ReadText(prefix.File("share/zsh/vendor-completions/_scankit")));
    // -n only parses the file, so a syntax error is found without running anything.
    EXPECT_EQ(0, testsupport::RunCommand("bash -n " + testsupport::ShellQuote(kBash)));
    if (testsupport::RunCommand("zsh --version >/dev/null 2>&1") == 0) {
        EXPECT_EQ(0, testsupport::RunCommand("zsh -n " + testsupport::ShellQuote(kZsh)));
    }
}

TEST(Completion, BashCompletesWordsValuesAndScanners) {
    ToolRun run;
    using Set = std::set<std::string>;
    struct Case {
        std::vector<std::string> words;
        Set offers;
    };
    // Bash breaks words at "=", so "--simulate=lm" arrives as the three words "--simulate", "=",
    // "lm"; "--format=j" covers the unbroken form. A separate word after --simulate is not its
    // value, hence "pre" completes to preview. An empty set demands that nothing at all is
    // offered, as for the free number of --resolution.
    const Case cases[] = {
        {{""}, {"list", "info", "scan", "preview", "calibrate", "measure", "buttons"}},
        {{"sc"}, {"scan"}},
        {{"--simulate", "pre"}, {"preview"}},
        {{"scan", "--mo"}, {"--mode"}},
        {{"scan", "--mode", ""}, {"Color", "Gray", "Lineart", "Halftone"}},
        {{"scan", "--format", "p"}, {"pdf", "png", "pnm"}},
        {{"scan", "--format=j"}, {"jpeg"}},
        {{"scan", "--source", "t"}, {"transparency-a5", "transparency-a4"}},
        {{"scan", "--halftone", "d"}, {"dark-mesh", "diamond", "diagonal"}},
        {{"scan", "--compression", ""}, {"fast", "default", "small"}},
        {{"scan", "--resolution", ""}, {}},
        {{"--simulate", "=", "lm"}, {"lm9831", "lm9832"}},
        {{"--simulate", "-d", ""}, {"sim0"}},
        {{"--simulate", "=", "lm9832", "scan", "--device", "s"}, {"sim0"}},
        {{"-d", ""}, {}}, // no scanner without the simulated one
        {{"measure", ""}, {"start-stop", "streaks", "noise", "flare", "registration"}},
        {{"measure", "--"},
         {"--help", "--device", "--device-name", "--simulate", "--resolution", "--source",
          "--output"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(tooltest::CommandLine(c.words));
        EXPECT_EQ(c.offers, Complete(run, c.words));
    }
}

// zsh's listing for a Tab after each line (zsh on a pseudo-terminal).
TEST(Completion, ZshCompletesWordsAndValues) {
    if (testsupport::RunCommand("zsh --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "zsh is not installed";
    const std::string driver = std::string(SCANKIT_SOURCE_DIR) + "/tests/tools/zsh-complete.zsh";
    const std::string dir = std::string(SCANKIT_SOURCE_DIR) + "/tools/scankit/completion";
    struct Case {
        const char* typed;
        std::vector<std::string> shows;
    };
    // The typed text is passed on exactly, trailing space included: "scankit measure " asks for
    // the next word, not for the end of "measure".
    const Case cases[] = {
        {"scankit ", {"list", "info", "scan", "preview", "calibrate", "measure", "buttons"}},
        {"scankit scan --mode=", {"Color", "Gray", "Lineart", "Halftone"}},
        {"scankit scan --source=", {"flatbed", "adf", "slidekit", "transparency-a5"}},
        {"scankit scan --comp", {"--compression"}},
        {"scankit scan --no", {"--no-pixel-calibration"}},
        {"scankit measure ", {"start-stop", "streaks", "noise", "flare", "registration"}},
        {"scankit list --", {"--json"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // The driver takes the completion directory, the typed line and then the words to look
        // for, and its exit status is the verdict. With -f zsh skips the user's startup files, so
        // personal settings cannot change the listing.
        std::string cmd = "zsh -f " + testsupport::ShellQuote(driver) + " " +
                          testsupport::ShellQuote(dir) + " " + testsupport::ShellQuote(c.typed);
        for (const std::string& w : c.shows)
            cmd += " " + testsupport::ShellQuote(w);
        std::string out;
        EXPECT_EQ(0, testsupport::RunCommand(cmd + " 2>&1", &out)) << out;
    }
}

// Every option of every command's help, and nothing else.
TEST(Completion, OffersExactlyTheOptionsOfTheHelp) {
    ToolRun run;
    const std::set<std::string> fallthrough = {"-d", "--device", "--device-name", "--simulate"};
    const std::string zsh = testsupport::ReadText(kZsh);
    for (const char* command :
         {"", "list", "info", "scan", "preview", "calibrate", "measure", "buttons"}) {
        SCOPED_TRACE(command);
        std::set<std::string> want = HelpOptions(run, command);
        // Checked before the global options are added, since those would hide a help text from
        // which no options were read.
        ASSERT_GT(want.size(), 1u);
        if (*command) // the global options that may follow the command
            want.insert(fallthrough.begin(), fallthrough.end());
        // Inserting into a set is harmless if the help already lists them.
        if (std::string(command) == "scan")
            want.insert({"-A", "--all-options"});
        // A lone "-" asks for every option. Comparing whole sets catches a missing option as well
        // as a surplus one.
        EXPECT_EQ(want, Complete(run, *command ? std::vector<std::string>{command, "-"}
                                               : std::vector<std::string>{"-"}));
        // For zsh an option need only occur somewhere in the file's text; the exact comparison is
        // made for bash.
        for (const std::string& option : want)
            EXPECT_NE(std::string::npos, zsh.find(option)) << "zsh misses " << option;
    }
}

// -A shows every setting of scan (all but where the image goes and how the
// command runs), one a line with its values and default.
TEST(AllOptions, ShowsEverySettingOfScan) {
    ToolRun run;
    const tooltest::Result r = run.Run({"--simulate", "-A"});
    ASSERT_EQ(0, r.status) << r.err;
    // Every spelling needs its own entry, because HelpOptions returns "-o" and "--output"
    // separately. A new option of scan must either appear in the -A listing or be added here.
    const std::set<std::string> notSettings = {"-h",
                                               "--help",
                                               "-o",
                                               "--output",
                                               "--output-file",
                                               "-p",
                                               "--progress",
                                               "--batch",
                                               "--batch-count",
                                               "--batch-start",
                                               "--batch-increment",
                                               "-n",
                                               "--dont-scan",
                                               "-T",
                                               "--test",
                                               "--jpeg-quality"}; // --quality's other name
    std::set<std::string> shown;
    // The whole line must fit: four spaces, the option, its values, then a default in brackets, so
    // "    --mode Color|Gray [Color]" yields "--mode". A setting printed without values or default
    // is not collected and fails the comparison as missing.
    const std::regex line(R"(^    (-[^ ]+) +\S.* \[.+\]$)");
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (std::regex_match(l, m, line))
            shown.insert(m[1].str());
    }
    std::set<std::string> want;
    for (const std::string& option : HelpOptions(run, "scan"))
        if (!notSettings.count(option))
            want.insert(option);
    EXPECT_EQ(want, shown) << r.out;
}
