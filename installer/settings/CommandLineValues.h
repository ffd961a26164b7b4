#pragma once

#include <memory>

namespace boost::program_options {
class variables_map;
}

// The values read from the command line, as Boost.ProgramOptions stores them. Copies are deep.
// Holding them behind a pointer keeps the Boost header out of every source that sees the settings record.
class CommandLineValues {
public:
    CommandLineValues();
    CommandLineValues(const CommandLineValues& other);
    ~CommandLineValues();

    boost::program_options::variables_map& map() { return *values; }
    const boost::program_options::variables_map& map() const { return *values; }

private:
    std::unique_ptr<boost::program_options::variables_map> values;
};
