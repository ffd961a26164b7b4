/*
 * Checks installation source texts that the installer writes one per line, and raises errors
 * naming the owner and the field when a check fails. requireName and requireProductId both go
 * through requireOneLine, which rejects any control character and picks the message by destination
 * first and by owner second. requireProductId also rejects a blank in the id. Every error is built
 * by refused, which puts the text into an error of the repository class.
 */
#include "installer/catalogue/SourceTexts.h"

#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/util.h"

namespace SourceTexts {

namespace {

// One whole sentence for each owner and destination, so that a translation words each its own way. The
// owner's name and the value are shown as C literals.
std::string controlCharacterText(Owner owner, const std::string& ownerName, const std::string& field,
                                 const std::string& value, Destination destination) {
    const std::string name = util::escape_c_string(ownerName);
    const std::string shown = util::escape_c_string(value);
    // Package-manager destinations share one message whatever the owner.
    if (destination == Destination::packageManager)
        return Messages().format("err_source_build_text_in_package_manager", name, field, shown);
    switch (owner) {
    case Owner::product:
        return Messages().format("err_source_product_text_in_records", name, field, shown);
    case Owner::catalogue:
        return Messages().format("err_source_catalogue_text_in_records", name, field, shown);
    case Owner::build:
        // A build owner falls through to the return after the switch, which also serves any other
        // owner value.
        break;
    }
    return Messages().format("err_source_build_text_in_records", name, field, shown);
}

error refused(const std::string& text) {
    return error(error::repository, 1, 1, 2) << text;
}

} // namespace

void requireOneLine(Owner owner, const std::string& ownerName, const std::string& field,
                    const std::string& value, Destination destination) {
    if (util::has_control_character(value))
        throw refused(controlCharacterText(owner, ownerName, field, value, destination));
}

void requireName(Owner owner, const std::string& ownerName, const std::string& field,
                 const std::string& value) {
    requireOneLine(owner, ownerName, field, value, Destination::records);
}

void requireProductId(Owner owner, const std::string& ownerName, const std::string& value) {
    // The control-character check runs first, so an id that also holds a blank gets that message.
    requireName(owner, ownerName, "product id", value);
    if (value.find(' ') == std::string::npos)
        return;
    // Product owners share the catalogue's message for a blank in the id.
    const char* key =
        owner == Owner::build ? "err_source_build_product_id_blank" : "err_source_catalogue_product_id_blank";
    throw refused(Messages().format(key, util::escape_c_string(ownerName), util::escape_c_string(value)));
}

error refusedRepositoryId(const std::string& buildName, const std::string& field, const std::string& value) {
    return refused(Messages().format("err_source_build_repository_id", util::escape_c_string(buildName),
                                     field, util::escape_c_string(value)));
}

std::string attributeOf(const std::string& attribute, const std::string& element) {
    return Messages().format("err_source_attribute_of_element", attribute, element);
}

} // namespace SourceTexts
