#pragma once

class Options;

// The command-line layer of the settings record: either style, then, for the option style, the tier
// defaults and the consistency check (the command style does both once the catalogue is known).
class CommandLine {
public:
    // Makes read() the layer that every record built from arguments goes through.
    static void install();
    static void read(Options& options, int argc, char** argv);
    // Refuses settings that contradict each other; the web wizard gets its certificate here.
    static void check(Options& options);
};
