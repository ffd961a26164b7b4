#pragma once

class Options;

// The option style of the command line ("--install-component …"), and its help.
class OptionStyleParser {
public:
    explicit OptionStyleParser(Options& options) : options(options) {}

    // Fills the record from the arguments; unknown options and stray arguments raise.
    void parse(int argc, char** argv);

    // A password handed over by the installer that launched this one stays out of argv and the log;
    // one given on the command line wins.
    static void takeHandedOverProxyPassword(Options& options);
    // The option style's help and the command list, on standard output.
    static void printUsage();
    static void printCommands();

private:
    Options& options;
};
