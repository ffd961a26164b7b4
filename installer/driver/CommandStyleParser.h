#pragma once

#include "installer/driver/CommandDescription.h"

#include <cstdint>
#include <iostream>
#include <ostream>
#include <string>

class Options;

// The command style of the command line ("install moxel --preset …"), first stage: the command word,
// its options and the rule that needs no catalogue; and the help of each command.
class CommandStyleParser {
public:
    explicit CommandStyleParser(Options& options) : options(options) {}

    // Conflicting options and the option library's own complaints raise
    // boost::program_options::error.
    void parse(int argc, char** argv);
    // Parses into commandLineValues; false when --help was given (nothing is written then).
    bool parseOptions(int argc, char** argv);
    // Level 0 brief help, 1 normal, 2 and more full, 100 and more the description for parsing.
    // The options of the description are bound to the record.
    CommandDescription describe(const std::string& word, uint64_t level);
    // The help page of the command word (of the selector for "help"), or its options list for shell
    // completion.
    static void printHelp(const Options& options, std::ostream& out = std::cout);

private:
    void refuseConflict(const std::string& first, const std::string& second) const;
    void requireOption(const std::string& option, const std::string& required) const;
    void applyCommandRule();

    Options& options;
};
