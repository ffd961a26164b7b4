#pragma once

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/positional_options.hpp>
#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

// One captioned group of command-style options.
struct OptionGroup {
    std::string caption;
    std::vector<boost::shared_ptr<boost::program_options::option_description>> options;
};

// What one command of the command style accepts, and its help page.
struct CommandDescription {
    // Every option of the groups, for parsing.
    boost::program_options::options_description options;
    // In help order.
    std::vector<OptionGroup> groups;
    boost::program_options::positional_options_description positional;
    std::string synopsis;
    // Formatted with the example product id, version and release id.
    std::string usage;
    std::string footer;
};
