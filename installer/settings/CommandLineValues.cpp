/*
 * Defines the constructors and destructor here, where variables_map is a complete type, so
 * unique_ptr can create, copy and delete it.
 */
#include "installer/settings/CommandLineValues.h"

#include <boost/program_options/variables_map.hpp>

CommandLineValues::CommandLineValues() : values(std::make_unique<boost::program_options::variables_map>()) {}

CommandLineValues::CommandLineValues(const CommandLineValues& other)
    : values(std::make_unique<boost::program_options::variables_map>(*other.values)) {}

CommandLineValues::~CommandLineValues() = default;
