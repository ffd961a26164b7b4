/*
 * Lists the products behind the catalogue's releases, either as a padded text table or as a
 * "products" XML element. An empty release list prints a failed report instead. Under the upgrade
 * verb the text table is still printed, XML output is skipped, and a user error asking for a
 * product is thrown at the end.
 */
#include "installer/driver/ProductsReporter.h"

#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/utf8.h"
#include "installer/catalogue/BuildManager.h"
#include "installer/catalogue/Product.h"
#include "installer/catalogue/Release.h"
#include "installer/settings/Options.h"

#include <tinyxml.h>

#include <set>
#include <vector>

namespace {

// Keeps the first occurrence of each product id, in release order. For example, releases of
// products P, Q, P give P, Q.
std::vector<boost::shared_ptr<Product>> productsOf(const std::vector<boost::shared_ptr<Release>>& releases) {
    std::vector<boost::shared_ptr<Product>> products;
    std::set<std::string> seen;
    for (const boost::shared_ptr<Release>& release : releases)
        if (seen.insert(release->prod()->_id).second)
            products.push_back(release->prod());
    return products;
}

} // namespace

ProductsReporter::ProductsReporter(BuildManager* catalogue) : Reporter(ok, ""), catalogue(catalogue) {}

bool ProductsReporter::printsFailure() const {
    // Asks the catalogue with the same argument that put uses, so this answer matches what put
    // will print.
    return catalogue->getReleases(true).empty();
}

std::ostream& ProductsReporter::put(std::ostream& out) const {
    const std::vector<boost::shared_ptr<Release>> releases = catalogue->getReleases(true);
    if (releases.empty())
        return Reporter(failed, Messages().getMessage("releases_reporter_list_empty"), "").put(out);
    // When upgrading, the text table still shows which products can be named, and the throw below
    // then ends the run with an error.
    const bool upgrade = Options::instance().verb == Options::verb_upgrade;
    if (!Reporter::enableXmlOutput) {
        // The id column is padded to 12 and the description column to 40, the same widths the
        // header uses.
        out << padded("--- prod_id", 12) << " " << padded("(description) ---", 40) << "\n";
        for (const boost::shared_ptr<Product>& product : productsOf(releases))
            out << padded(utf8::one_line_text(product->_id), 12) << " "
                << padded("(" + utf8::one_line_text(product->_name) + ")", 40) << "\n";
        out.flush();
    } else if (!upgrade) {
        TiXmlElement products("products");
        for (const boost::shared_ptr<Product>& product : productsOf(releases)) {
            TiXmlElement element("product");
            element.SetAttribute("id", product->_id);
            element.SetAttribute("description", product->_name);
            products.InsertEndChild(element);
        }
        printXml(out, &products);
    }
    if (upgrade)
        throw error(error::user, 1, 1, 2) << Messages().getMessage("err_cmd_upgrade_no_smth")
                                          << Messages().getMessage("err_cmd_upgrade_no_product");
    return out;
}
