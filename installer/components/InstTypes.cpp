/*
 * Groups installation types by product. addType follows a build to its release and that release's
 * product, then appends a copy of the type to the entry with that product id, creating the entry
 * first when there is none. Entries are found by exact product id, and types within an entry by
 * any of their names, ignoring case. The find functions answer end or null for a miss, while the
 * get functions raise an error naming what was asked for. Each non-const get calls its const twin
 * and removes the const from the result.
 */
#include "installer/components/InstTypes.h"

#include "common/runtime/checked_pointer.h"
#include "common/runtime/error.h"
#include "common/runtime/utf8.h"
#include "installer/catalogue/Build.h"
#include "installer/catalogue/Product.h"
#include "installer/catalogue/Release.h"

#include <algorithm>
#include <locale>

namespace {

const char* const instTypesUnit = "installer/InstTypes";

// Upper-cases each pair of characters in the global locale and compares them, so "full" matches
// "FULL" but not "FULL ". The length check also keeps std::equal from reading past the end of b.
bool sameNameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    const std::locale locale;
    return std::equal(a.begin(), a.end(), b.begin(), [&locale](char x, char y) {
        return std::toupper(x, locale) == std::toupper(y, locale);
    });
}

} // namespace

// Scans types in the order they were added, and each type's names in order, so when two types
// share a name the earlier one is returned.
const InstallationType* InstTypes::Product::findType(const std::string& name) const {
    for (const InstallationType& type : types)
        for (const std::string& typeName : type.names)
            if (sameNameIgnoringCase(typeName, name))
                return &type;
    return nullptr;
}

const InstallationType& InstTypes::Product::getType(const std::string& name) const {
    if (name.empty())
        throw error(3, 1, 1, 3) << "InstTypes data: tname is empty in request";
    if (const InstallationType* type = findType(name))
        return *type;
    throw error(3, 1, 1, 3) << "InstTypes data: can't get install type from product: "
                            << utf8::one_line_text(productId) << "/" << utf8::one_line_text(name);
}

// The object is non-const here, so the result of the shared const lookup may be handed out as
// modifiable.
InstallationType& InstTypes::Product::getType(const std::string& name) {
    return const_cast<InstallationType&>(static_cast<const Product&>(*this).getType(name));
}

void InstTypes::addType(const boost::shared_ptr<Build>& build, const InstallationType& type) {
    if (type.names.empty())
        throw internal_error(instTypesUnit, 83);
    if (type.kind == InstallationType::DECLARED && type.components.empty())
        throw internal_error(instTypesUnit, 84);
    // An add-on build that was never moved under a release has no product to file the type under.
    const Release& release = *checked_pointer<Release>(checked_pointer<Build>(build.get())->_parent.get());
    const ::Product& product = *checked_pointer<::Product>(release._product.get());

    // Product ids compare exactly, unlike type names. A second type for the same product goes to
    // the end of its list, after the default.
    products_t::iterator entry = findProduct(product._id);
    if (entry != products.end()) {
        entry->types.push_back(type);
        return;
    }
    // Complete the entry before it joins the list, so a failure leaves no entry without types.
    Product added;
    added.productId = product._id;
    added.productName = product._name;
    added.types.push_back(type);
    products.push_back(std::move(added));
}

InstTypes::products_t::iterator InstTypes::findProduct(const std::string& productId) {
    return std::find_if(products.begin(), products.end(),
                        [&productId](const Product& entry) { return entry.productId == productId; });
}

InstTypes::products_t::const_iterator InstTypes::findProduct(const std::string& productId) const {
    return std::find_if(products.begin(), products.end(),
                        [&productId](const Product& entry) { return entry.productId == productId; });
}

InstTypes::Product& InstTypes::getProduct(const std::string& productId) {
    return const_cast<Product&>(static_cast<const InstTypes&>(*this).getProduct(productId));
}

const InstTypes::Product& InstTypes::getProduct(const std::string& productId) const {
    products_t::const_iterator entry = findProduct(productId);
    if (entry == products.end())
        throw error(3, 1, 1, 3) << "InstTypes data: can't get product by id='"
                                << utf8::one_line_text(productId) << "'";
    return *entry;
}
