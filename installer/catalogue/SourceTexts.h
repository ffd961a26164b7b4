#pragma once

#include <string>

class error;

// Texts of the installation source that the installer writes one a line into files of its own or of the
// package manager: one that holds a line break or another control character, or a blank where blanks
// separate entries, is refused where it is read, by an error that says where the source gives it and
// names the field.
namespace SourceTexts {

// What of the source gives the text, by its name (a file name or an id), shown as a C literal.
enum class Owner { build, product, catalogue };

// Where the installer writes the text.
enum class Destination { records, packageManager };

// Raises when the value holds a line break or another control character, saying that the installer writes
// no such text into `destination`.
void requireOneLine(Owner owner, const std::string& ownerName, const std::string& field,
                    const std::string& value, Destination destination);

// A product id, release id or component name: the installer records them, one a line, in the run
// journal, options.ini and its logs.
void requireName(Owner owner, const std::string& ownerName, const std::string& field,
                 const std::string& value);

// A product id, which the list of installed patches also holds, as one of its words separated by blanks:
// raises as requireName does, or when the id holds a blank.
void requireProductId(Owner owner, const std::string& ownerName, const std::string& value);

// The build's `value` of `field` refused for a yum repository id: it holds a character other than letters,
// digits and - _ . :
error refusedRepositoryId(const std::string& buildName, const std::string& field, const std::string& value);

// An attribute of an element other than the build's own, named as a field: "yum_repo_id of thirdparty".
std::string attributeOf(const std::string& attribute, const std::string& element);

} // namespace SourceTexts
