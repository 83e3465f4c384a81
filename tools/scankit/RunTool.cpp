/*
 * Builds the scankit command line with CLI11, parses it and hands the result to a function of the
 * ToolCommands table, whose return value becomes the exit code. Parsing fills local variables that
 * the options hold by reference. Checks for clashing options and stray words follow; then a
 * simulated scanner is set up if asked for, prepare() runs, and a chain of tests picks the
 * command, with the device selected on the way. Errors thrown during this end in the two handlers
 * at the bottom, which print a sentence on err and choose the exit code.
 */
#include "RunTool.h"

#include "Commands.h"
#include "Devices.h"
#include "Failure.h"
#include "Interrupt.h"
#include "NumberArg.h"
#include "Quoted.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <ostream>
#include <string>

namespace scankit_tool {

namespace {

// Used when the last --simulate has no name attached, or when the name is empty, as in
// "--simulate=".
constexpr const char* kDefaultScenario = "lm9831";

const char* kFooter =
    "Examples:\n"
    "  scankit --simulate list\n"
    "  scankit --simulate scan --resolution 300 -o scan.png\n"
    "  scankit scan --mode Gray -x 100 -y 50 -o part.tif\n"
    "  scankit scan --source adf --batch=page-%d.png   (a file per page)\n"
    "  scankit scan --source adf --batch=letters.pdf   (one PDF, a page per scan)\n"
    "Run \"scankit COMMAND --help\" for the options of a command; \"man scankit\" tells more.\n";

// CLI11's messages name the problem; the sentence adds what to do.
std::string ParseErrorSentence(const CLI::ParseError& e, const CLI::App* command) {
    if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
        // "The following argument was not expected: --bogus"
        std::string extra = e.what();
        // Keeps the last word of the message. Without a space in it, npos + 1 wraps to 0 and the
        // whole text stays. For "scankit scan --bogus" the result begins: scan has no option
        // "--bogus".
        extra = extra.substr(extra.find_last_of(' ') + 1);
        return (command ? command->get_name() + " has no option "
                        : std::string("there is no option ")) +
               Quoted(extra) + "; run \"" +
               (command ? "scankit " + command->get_name() + " --help" : "scankit --help") +
               "\" to see the options";
    }
    std::string what = e.what();
    // The result has to read as one sentence, so further lines of the message are dropped.
    const size_t nl = what.find('\n');
    if (nl != std::string::npos)
        what.resize(nl);
    // The text is printed after "scankit: ", hence the lower-case start. The cast to unsigned char
    // is needed because std::tolower is undefined for negative char values.
    if (!what.empty())
        what[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(what[0])));
    const std::string help =
        command ? "scankit " + command->get_name() + " --help" : "scankit --help";
    return what + "; run \"" + help + "\" to see what it takes";
}

} // namespace

// The initializers are matched to the members by position, so their order must follow the
// declaration of ToolCommands. RunPreview and RunCalibrate have the same signature: swapping them
// would still compile and run the wrong command. InstallInterruptHandlers fills the slot called
// before a command starts.
ToolCommands DefaultCommands() {
    return {RunList,          RunInfo,    RunAllOptions,
            RunScan,          RunPreview, RunCalibrate,
            RunMeasure,       RunButtons, InstallInterruptHandlers,
            RunEnableButtons, RunServe};
}

// Takes the command functions as a parameter, so a caller can pass others than DefaultCommands()
// and exercise the parsing alone. Help and version text go to out and error sentences to err.
int RunTool(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
            const ToolCommands& commands) {
    CLI::App app{"scankit: scan with LM9831/LM9832 flatbed scanners (or the built-in simulator)",
                 "scankit"};
    app.footer(kFooter);
    app.set_version_flag("-V,--version", "scankit 0.1.0");
    std::string simulate;
    std::string device;
    std::vector<std::string> stray;
    // A flag whose scenario can only be attached (--simulate=NAME): a
    // scenario given as the next word would take whatever follows, so
    // "--simulate help scan" scanned with a scenario named "help".
    CLI::Option* simOpt =
        app.add_flag("--simulate", simulate,
                     "add a simulated scanner: lm9831 (the default), --simulate=lm9832, "
                     "--simulate=ideal, or --simulate=FILE for a scenario file")
            ->type_name("[=SCENARIO]");
    app.add_option("-d,--device,--device-name", device,
                   "the scanner to use, by the name \"scankit list\" shows")
        ->type_name("NAME");
    std::string listFormat;
    // The option itself is kept because its count() tells whether -f was given; listFormat alone
    // could not tell an empty FORMAT from a missing option.
    CLI::Option* formatOpt =
        app.add_option("-f,--formatted-device-list", listFormat,
                       "list the scanners, each as FORMAT says: %d name, %v vendor, %m model, "
                       "%t type, %i number, %p port, %n line end, %% a percent sign")
            ->type_name("FORMAT");
    bool allOptions = false;
    app.add_flag("-A,--all-options", allOptions,
                 "show the scan options and their ranges on the chosen scanner");
    // Words that are neither a command nor an option's value collect here, also those after a
    // command, since commands fall through to app. The checks after parsing turn them into errors.
    // The empty group name hides this entry from the help.
    app.add_option("command", stray)->group(""); // what is left: an unknown command

    // One set per command, so that options registered for one command write into no other
    // command's settings.
    ScanArgs scan, preview, calibrate, measure;
    auto* cmdList = app.add_subcommand("list", "list the scanners (and the simulated one)");
    bool listJson = false;
    cmdList->add_flag("--json", listJson, "as a JSON document (its keys are in \"man scankit\")");
    auto* cmdInfo = app.add_subcommand("info", "connect to the scanner and describe it");
    bool infoJson = false;
    cmdInfo->add_flag("--json", infoJson, "as a JSON document (its keys are in \"man scankit\")");
    auto* cmdScan = app.add_subcommand("scan", "scan into an image file");
    // The mask selects the groups of options this command offers; the other commands pass smaller
    // masks.
    AddScanArgs(*cmdScan, scan,
                kArgArea | kArgImage | kArgTone | kArgOutput | kArgBatch | kArgCalibration);
    auto* cmdPreview =
        app.add_subcommand("preview", "a quick colour scan of the whole bed (or an area) at the "
                                      "scanner's preview resolution");
    AddScanArgs(*cmdPreview, preview, kArgArea | kArgOutput);
    auto* cmdCalibrate = app.add_subcommand(
        "calibrate", "calibrate now (lamp, offset, gain, black level) and keep the result");
    cmdCalibrate
        ->add_option("--source", calibrate.source,
                     "what to calibrate for: flatbed (the default), adf, slidekit, "
                     "transparency-a5 or transparency-a4")
        ->type_name("SOURCE");
    cmdCalibrate->add_flag("--colour,--color", calibrate.colour,
                           "characterise the colours from a reference chart on the glass and "
                           "switch the fitted correction on (needs --reference)");
    cmdCalibrate
        ->add_option("--reference", calibrate.reference,
                     "the chart's reference values and layout, CGATS text (see scankit(1))")
        ->type_name("FILE");
    auto* cmdMeasure = app.add_subcommand(
        "measure", "image-quality measurements: start-stop, streaks, noise, flare, registration");
    std::string measureWhat;
    cmdMeasure->add_option("what", measureWhat, "start-stop, streaks, noise, flare or registration")
        ->required();
    cmdMeasure->add_option("--resolution", measure.resolution, "dpi of the measurement scan")
        ->type_name("DPI");
    // With this mask the helper adds the area options; --resolution and -o are registered by hand
    // around it. CLI11 refuses a name registered twice in one command, so widening the mask to a
    // group that holds either of them would throw at start-up.
    AddScanArgs(*cmdMeasure, measure, kArgArea);
    cmdMeasure
        ->add_option("-o,--output", measure.outputs,
                     "keep the measurement scan in this bitmap file (.bmp)")
        ->type_name("FILE");
    auto* cmdButtons = app.add_subcommand(
        "buttons", "wait for front-panel button presses and print each one, until interrupted");
    // Both are passed on as text and not checked here; an empty string means that the option was
    // not given or had an empty value.
    std::string buttonCount, buttonTimeout;
    cmdButtons->add_option("--count", buttonCount, "stop after N presses")->type_name("N");
    cmdButtons->add_option("--timeout", buttonTimeout, "stop after this many seconds")
        ->type_name("SECONDS");
    bool enableButtons = false;
    cmdButtons->add_flag("--enable", enableButtons,
                         "switch the scanner's buttons on in its settings (the registry), then "
                         "return");
    auto* cmdServe = app.add_subcommand(
        "serve", "serve the scanner on the network (eSCL, the driverless scanning of phones, "
                 "tablets, Windows, macOS and ChromeOS) until interrupted");
    // The defaults named in the help texts below are plain wording and set nothing, so they must
    // be kept in step with the values really used.
    ServeArgs serve;
    cmdServe
        ->add_option("--config", serve.config,
                     "read the settings from this file (default <sysconfdir>/scankit/serve.conf "
                     "where it exists); the options given here win")
        ->type_name("FILE");
    cmdServe->add_option("--port", serve.port, "the TCP port to serve on (default 8090)")
        ->type_name("N");
    cmdServe
        ->add_option("--name", serve.name,
                     "the name the scanner is announced by (default \"<model> on <host>\")")
        ->type_name("NAME");
    cmdServe
        ->add_option("--listen", serve.listen,
                     "serve on this IPv4 or IPv6 address; may be repeated (default: every "
                     "address, IPv6 and IPv4)")
        ->type_name("ADDR");
    cmdServe
        ->add_option("--allow", serve.allow,
                     "a network whose clients may scan, as 192.168.1.0/24 or fd00::/8; may be "
                     "repeated (default: this machine's own networks and loopback)")
        ->type_name("CIDR");
    cmdServe
        ->add_option("--allow-host", serve.allowHost,
                     "a host name clients may reach the server by, besides IP addresses, "
                     "localhost, this machine's name and one-label NAME.local names; may be "
                     "repeated")
        ->type_name("NAME");
    cmdServe
        ->add_option("--job-timeout", serve.jobTimeout,
                     "seconds a job waits for its client to fetch the scan before it is "
                     "dropped and the scanner freed (default 120)")
        ->type_name("SECONDS");
    cmdServe
        ->add_option("--idle-timeout", serve.idleTimeout,
                     "seconds a connection may stay silent (a slow or stalled client) before "
                     "it is closed (default 15)")
        ->type_name("SECONDS");
    // Called with a filter, get_subcommands returns the registered commands; without one, as
    // further down, those found on the command line. The loop must therefore come after the last
    // add_subcommand, or a later command would refuse -d and --simulate behind its name.
    for (CLI::App* c : app.get_subcommands([](const CLI::App*) { return true; })) {
        c->fallthrough(); // -d and --simulate may also follow the command
        c->footer("-d NAME and --simulate[=SCENARIO] may also follow the command.\n"
                  "Run \"man scankit\" for more.\n");
    }

    const CLI::App* command = nullptr;
    // The inner try translates what CLI11 throws. Help and version requests derive from ParseError
    // too, so their handlers must stand before it, or "--help" would be reported as an error. The
    // UsageError thrown in the last handler leaves the inner try and is printed by the outer one.
    try {
        try {
            app.parse(argc, argv);
        } catch (const CLI::CallForHelp& e) {
            return app.exit(e, out, err);
        } catch (const CLI::CallForAllHelp& e) {
            return app.exit(e, out, err);
        } catch (const CLI::CallForVersion& e) {
            return app.exit(e, out, err);
        } catch (const CLI::ParseError& e) {
            // The commands recognised before the failure are still listed, so the sentence can
            // point to the help of the right one; command stays null when none was reached.
            for (CLI::App* c : app.get_subcommands())
                command = c;
            throw UsageError(ParseErrorSentence(e, command));
        }
        for (CLI::App* c : app.get_subcommands())
            command = c;
        // -f and -A stand for a command of their own, as in scanimage.
        const bool formatted = formatOpt->count() > 0;
        // "-f" alone and "list -f" are both accepted; with any other command it is unclear which
        // of the two was meant.
        if (formatted && command && command != cmdList)
            throw UsageError("-f lists the scanners; leave out " + Quoted(command->get_name()) +
                             " or -f");
        if (allOptions && command && command != cmdScan)
            throw UsageError("-A shows the options of scan; leave out " +
                             Quoted(command->get_name()) + " or -A");
        if (formatted)
            CheckListFormat(listFormat);
        // Must come before the test for a missing command, so that "scankit scna" is told about
        // the unknown word instead of being asked for a command.
        if (!command && !stray.empty())
            throw UsageError("unknown command " + Quoted(stray.front()) +
                             "; the commands are list, info, scan, preview, calibrate, measure, "
                             "buttons and serve (run \"scankit --help\")");
        if (!command && !formatted && !allOptions)
            throw UsageError("give a command, for example \"scankit --simulate scan -o "
                             "scan.png\" (run \"scankit --help\" for all)");
        // A word right after a bare --simulate was meant as its scenario.
        bool afterSimulate = false;
        // In "scankit --simulate help scan", stray holds "help" and command is scan; at i = 1 the
        // two neighbouring words match and the hint about --simulate=NAME is given. The bound i +
        // 1 < argc keeps argv[i + 1] on a real word.
        for (int i = 1; i + 1 < argc && !stray.empty(); ++i)
            afterSimulate |= std::string(argv[i]) == "--simulate" && argv[i + 1] == stray.front();
        if (afterSimulate)
            throw UsageError("there is no command or argument " + Quoted(stray.front()) +
                             "; a scenario is given as --simulate=NAME");
        if (!stray.empty())
            throw UsageError((command ? command->get_name() : std::string("scankit")) +
                             " takes no argument " + Quoted(stray.front()) + "; run \"scankit " +
                             (command ? command->get_name() + " " : std::string()) + "--help\"");

        if (simOpt->count() > 0) {
            // A bare flag reads as "true"; the last form given counts.
            bool bare = false;
            // The arguments are read again because the parsed value cannot tell a bare --simulate
            // from "--simulate=true". With "--simulate=lm9832 --simulate", bare ends up true and
            // the default scenario is used.
            for (int i = 1; i < argc; ++i) {
                const std::string a = argv[i];
                if (a == "--simulate")
                    bare = true;
                else if (a.rfind("--simulate=", 0) == 0)
                    bare = false;
            }
            // Has to happen before the list and the device selection below, so that they can find
            // the simulated scanner.
            SimulateScanner(bare || simulate.empty() ? kDefaultScenario : simulate);
        }
        // Runs after the checks above, so help, version and a command line refused by them return
        // without it, yet before any command function starts.
        commands.prepare();
        // Listing returns before a device is selected, so -d has no effect on it. This also serves
        // "-f" without a command, and wins when -A is given too.
        if (command == cmdList || formatted)
            return commands.list(ListOptions{listJson, formatted, listFormat});
        if (!device.empty())
            SelectDevice(device);
        // Buttons are pressed in real time (the driver's debounce too), so
        // watching them gains nothing from simulated time.
        if (command != cmdButtons && SimulatedScannerOnly(device))
            UseSimulatedTime();
        // Tested before the commands, so "scan -A" shows the options and does not scan.
        if (allOptions)
            return commands.allOptions();
        if (command == cmdInfo)
            return commands.info(infoJson);
        if (command == cmdScan)
            return commands.scan(scan);
        if (command == cmdPreview)
            return commands.preview(preview);
        if (command == cmdCalibrate)
            return commands.calibrate(calibrate);
        if (command == cmdMeasure)
            return commands.measure(measureWhat, measure);
        if (command == cmdServe)
            return commands.serve(serve);
        // With --enable the function returns here, and --count and --timeout are not looked at.
        if (enableButtons)
            return commands.enableButtons();
        // What remains is buttons: a missing command was refused above unless -f or -A was given,
        // and those have returned. A new subcommand needs its own test before this point, or it
        // would end up here.
        return commands.buttons(buttonCount, buttonTimeout);
    } catch (const Failure& f) {
        // After what the command printed on standard output.
        std::fflush(stdout);
        // The prefix and the full stop are added here, so the messages thrown elsewhere should
        // carry neither.
        err << "scankit: " << f.what() << ".\n" << std::flush;
        // A command that failed after an interrupt (a calibration whose
        // read the interrupt cancelled) ended because of it.
        return Interrupted() ? kExitInterrupted : f.Code();
    } catch (const std::exception& e) {
        std::fflush(stdout);
        err << "scankit: " << e.what() << ".\n" << std::flush;
        // Exceptions that are no Failure carry no exit code of their own and are reported as
        // device errors, unless an interrupt came first.
        return Interrupted() ? kExitInterrupted : kExitDevice;
    }
}

} // namespace scankit_tool
