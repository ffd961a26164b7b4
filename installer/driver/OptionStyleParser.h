#pragma once

class Options;

// The option style of the command line ("--install-component …"), and its help.
class OptionStyleParser {
public:
    explicit OptionStyleParser(Options& options) : options(options) {}

    // Fills the record from the arguments; unknown options and stray arguments raise.
    void parse(int argc, char** argv);

    // The option style's help and the command list, on standard output.
    static void printUsage();
    static void printCommands();

private:
    Options& options;
};
