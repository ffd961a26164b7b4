#pragma once

#include <string>

class error;

// Texts of the installation source that the installer writes one a line into files of its own or of the
// package manager: one that holds a line break or another control character is refused where it is read,
// by an error that says where the source gives it and names the field.
namespace SourceTexts {

// "The installation source gives <owner> the <field> <value>", the value as a C literal; the caller says
// why it is refused.
error refused(const std::string& owner, const std::string& field, const std::string& value);

// Raises when the value holds a line break or another control character, saying that the installer writes
// no such text into `destination`.
void requireOneLine(const std::string& owner, const std::string& field, const std::string& value,
                    const std::string& destination);

// A product id, release id or component name: the installer records them, one a line, in the run
// journal, options.ini and its logs.
void requireName(const std::string& owner, const std::string& field, const std::string& value);

} // namespace SourceTexts
