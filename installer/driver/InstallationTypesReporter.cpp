/*
 * Writes the installation types of each product the component manager holds. It writes them as
 * indented text lines, or, when XML output is enabled, as one XML tree of products, each with its
 * types.
 */
#include "installer/driver/InstallationTypesReporter.h"

#include "common/runtime/error.h"
#include "common/runtime/utf8.h"
#include "installer/components/ComponentManager.h"
#include "installer/settings/Options.h"

#include <tinyxml.h>

InstallationTypesReporter::InstallationTypesReporter(ComponentManager* components)
    : Reporter(ok, ""), components(components) {}

std::ostream& InstallationTypesReporter::put(std::ostream& out) const {
    const InstTypes::products_t& products = components->products;
    // With no products there is nothing to list, so a user-class error is raised instead of an
    // empty report.
    if (products.empty())
        throw error(error::user, 1, 1, 1)
            << "Installation types may be shown only for not yet installed products.\n";
    if (!Reporter::enableXmlOutput) {
        for (const InstTypes::Product& product : products) {
            out << "Installation types for " << utf8::one_line_text(product.productName) << ":\n";
            // Only the first of a type's names is shown, and one_line_text keeps each type on a
            // single line.
            for (const InstallationType& type : product.types)
                out << "    " << utf8::one_line_text(type.names.front()) << " - "
                    << utf8::one_line_text(type.description) << "\n";
        }
        out.flush();
        return out;
    }
    // TinyXML's InsertEndChild inserts copies, so the stack-local elements below can be filled and
    // then added child by child.
    TiXmlElement list("products");
    for (const InstTypes::Product& product : products) {
        TiXmlElement element("product");
        element.SetAttribute("id", product.productId);
        element.SetAttribute("name", product.productName);
        TiXmlElement types("installation_types");
        for (const InstallationType& type : product.types) {
            TiXmlElement entry("type");
            entry.SetAttribute("name", type.names.front());
            entry.SetAttribute("description", type.description);
            types.InsertEndChild(entry);
        }
        element.InsertEndChild(types);
        list.InsertEndChild(element);
    }
    printXml(out, &list);
    return out;
}
