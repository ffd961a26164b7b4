#include "installer/catalogue/SourceTexts.h"

#include "common/runtime/error.h"
#include "common/runtime/util.h"

namespace SourceTexts {

error refused(const std::string& owner, const std::string& field, const std::string& value) {
    return error(error::repository, 1, 1, 2) << "The installation source gives " << owner << " the " << field
                                             << " " << util::escape_c_string(value);
}

void requireOneLine(const std::string& owner, const std::string& field, const std::string& value,
                    const std::string& destination) {
    if (util::has_control_character(value))
        throw refused(owner, field, value)
            << ", which holds a line break or another control character: the installer writes no such text "
               "into "
            << destination << ".";
}

void requireName(const std::string& owner, const std::string& field, const std::string& value) {
    requireOneLine(owner, field, value, "its records of installations");
}

} // namespace SourceTexts
