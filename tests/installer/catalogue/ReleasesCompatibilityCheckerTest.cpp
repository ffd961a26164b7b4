/*
 * Tests ReleasesCompatibilityChecker on small catalogues written by loadCatalogue. The catalogue
 * holds four products: best_with entries sit on the two mail releases, and incompatible_with
 * entries on the dns and fire products. choose fixes which releases take part, and check runs the
 * checker through BuildManager::accept and flattens its best-with records into comparable strings.
 * The cases cover which partner version is named, the grouping of warnings, errors for
 * incompatible products, releases left out of the choice, the direction of isBestWith and a pair
 * taken from one product.
 */
#include "installer/catalogue/ReleasesCompatibilityChecker.h"
#include "common/packages/Repository.h"
#include "tests/installer/catalogue/CatalogueTestSupport.h"
#include "tests/installer/components/ComponentFixtures.h"

#include <gmock/gmock.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

using cataloguetest::build;
using cataloguetest::CatalogueTest;
using cataloguetest::productFile;
using cataloguetest::productsList;
using cataloguetest::release;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// Versions are written in the order given, which the declaration-order case depends on.
std::string bestWith(const std::string& productId, const std::vector<std::string>& versions) {
    std::string xml = "<best_with product_id=\"" + productId + "\">";
    for (const std::string& v : versions)
        xml += "<version>" + v + "</version>";
    return xml + "</best_with>";
}

// An empty argument yields no compatibility_info element at all, rather than an empty one.
std::string compatibility(const std::string& entries) {
    return entries.empty() ? "" : "<compatibility_info>" + entries + "</compatibility_info>";
}

class ReleasesCompatibilityCheckerTest : public CatalogueTest {
protected:
    // What one run of the checker produced, in a form that EXPECT_EQ can compare directly.
    struct Outcome {
        std::string errors;
        std::string warnings;
        // "<product> <name> <version>: <partner> <name> <version> instead of <version>"
        std::vector<std::string> records;
    };

    // Products "mail" (m1 3.0 with `mailBestWith`, m2 3.5 with `otherMailBestWith`), "web" (w10 1.0,
    // w15 1.5, w20 2.0), "dns" (d4 4.0) and "fire" (f1 1.0); dns and fire carry the given
    // incompatible_with entries.
    std::unique_ptr<BuildManager> loadCatalogue(const std::string& mailBestWith,
                                                const std::string& otherMailBestWith = "",
                                                const std::string& dnsIncompatible = "",
                                                const std::string& fireIncompatible = "") const {
        // The dns and fire product elements take their incompatible_with entries as children; the
        // mail and web products carry none.
        put("products.inf3",
            productsList("<product id=\"mail\" name=\"Mail Server\" reference=\"mail.inf3\"/>"
                         "<product id=\"web\" name=\"Web Server\" reference=\"web.inf3\"/>"
                         "<product id=\"dns\" name=\"DNS\" reference=\"dns.inf3\">" +
                         dnsIncompatible +
                         "</product>"
                         "<product id=\"fire\" name=\"Firewall\" reference=\"fire.inf3\">" +
                         fireIncompatible + "</product>"));
        // Only m1 and m2 carry best_with entries, each from its own argument.
        put("mail.inf3",
            productFile(release("m1", "3.0", build("m1.xml") + compatibility(mailBestWith)) +
                            release("m2", "3.5", build("m2.xml") + compatibility(otherMailBestWith)),
                        "mail"));
        put("web.inf3",
            productFile(release("w10", "1.0", build("w10.xml")) + release("w15", "1.5", build("w15.xml")) +
                            release("w20", "2.0", build("w20.xml")),
                        "web"));
        put("dns.inf3", productFile(release("d4", "4.0", build("d4.xml")), "dns"));
        put("fire.inf3", productFile(release("f1", "1.0", build("f1.xml")), "fire"));
        // load comes from CatalogueTest and builds the manager from the files just written.
        return load();
    }

    // Every release fits the system and none is installed; only the given ones are chosen.
    static void choose(BuildManager& manager, const std::set<std::string>& ids) {
        // Every release is reset, so nothing from loading, such as an installed version, decides
        // the outcome.
        for (const auto& r : manager._releases) {
            r->_state = 2;
            r->_installed_version.clear();
            r->_selected = ids.count(r->_id) > 0;
        }
    }

    // The checker runs against an empty repository.
    static Outcome check(BuildManager& manager) {
        Repository repository;
        ReleasesCompatibilityChecker checker(manager, repository);
        manager.accept(checker);
        // On every run, the error and warning flags must agree with whether their texts are empty.
        EXPECT_EQ(checker.isError(), !checker.getErrorText().empty());
        EXPECT_EQ(checker.isWarning(), !checker.getWarningText().empty());
        Outcome outcome{checker.getErrorText(), checker.getWarningText(), {}};
        // One string per alternative: a declaring release that names two partners gives two
        // strings with the same prefix.
        for (const BestWithInfo& info : checker.getBestWith())
            for (const BestWithInfo::Alternative& a : info.alternatives)
                outcome.records.push_back(info.productId + " " + info.description + " " + info.version +
                                          ": " + a.id + " " + a.description + " " + a.version +
                                          " instead of " + a.insteadOf);
        return outcome;
    }
};

// The checker names the highest declared version. Trace: m1 declares web 1.0 and 2.0 while w15 is
// chosen, so the record reads "2.0 instead of 1.5"; choosing w20 or w10, both declared versions,
// gives no warning.
TEST_F(ReleasesCompatibilityCheckerTest, PartnerVersionsAgainstTheChosenOne) {
    struct Case {
        const char* what;
        std::string declared;
        std::string chosenWeb;
        std::string warnings;
        std::vector<std::string> records;
    };
    // Each warning begins with a newline, so a single warning is "\n" followed by its sentence.
    const Case cases[] = {
        {"the highest declared version is named",
         bestWith("web", {"1.0", "2.0"}),
         "w15",
         "\nRelease m1 works better with Web Server 2.0, but Release w15 was selected",
         {"mail Mail Server 3.0: web Web Server 2.0 instead of 1.5"}},
        {"declaration order does not matter",
         bestWith("web", {"2.0", "1.0"}),
         "w15",
         "\nRelease m1 works better with Web Server 2.0, but Release w15 was selected",
         {"mail Mail Server 3.0: web Web Server 2.0 instead of 1.5"}},
        {"the chosen version is declared", bestWith("web", {"1.0", "2.0"}), "w20", "", {}},
        {"an exact match after a higher version", bestWith("web", {"2.0", "1.0"}), "w10", "", {}},
        {"a partner of another product only", bestWith("dns", {"4.0"}), "w15", "", {}},
        {"a declared 0.0 is still a version",
         bestWith("web", {"0.0"}),
         "w15",
         "\nRelease m1 works better with Web Server 0.0, but Release w15 was selected",
         {"mail Mail Server 3.0: web Web Server 0.0 instead of 1.5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto manager = loadCatalogue(c.declared);
        // Only m1 and one web release take part; m2, the other web releases, d4 and f1 stay
        // unchosen.
        choose(*manager, {"m1", c.chosenWeb});
        const Outcome outcome = check(*manager);
        EXPECT_EQ(outcome.warnings, c.warnings);
        EXPECT_EQ(outcome.records, c.records);
        // None of these catalogues has an incompatible_with entry, so no errors are expected.
        EXPECT_EQ(outcome.errors, "");
    }
}

// Warnings for several partners of one product gather in one record.
TEST_F(ReleasesCompatibilityCheckerTest, OneRecordPerDeclaringProduct) {
    // The dns entry declares 5.0 and 4.5; 5.0, the higher, is named against the chosen d4 at 4.0.
    // The expected order is the web warning first, then the dns one.
    const auto manager = loadCatalogue(bestWith("web", {"2.0"}) + bestWith("dns", {"5.0", "4.5"}));
    choose(*manager, {"m1", "w15", "d4"});
    const Outcome outcome = check(*manager);
    EXPECT_EQ(outcome.warnings, "\nRelease m1 works better with Web Server 2.0, but Release w15 was selected"
                                "\nRelease m1 works better with DNS 5.0, but Release d4 was selected");
    EXPECT_EQ(outcome.records,
              (std::vector<std::string>{"mail Mail Server 3.0: web Web Server 2.0 instead of 1.5",
                                        "mail Mail Server 3.0: dns DNS 5.0 instead of 4.0"}));
}

// Each side that declares incompatibility gets its own line, with itself named first.
TEST_F(ReleasesCompatibilityCheckerTest, IncompatibleProductsGiveOneLinePerDeclaringSide) {
    const std::string dnsLine = "The products 'DNS' and 'Firewall' cannot be installed on the same server.";
    const std::string fireLine = "The products 'Firewall' and 'DNS' cannot be installed on the same server.";
    const std::string againstFire = "<incompatible_with prod_id=\"fire\"/>";
    const std::string againstDns = "<incompatible_with prod_id=\"dns\"/>";
    struct Case {
        const char* what;
        std::string dnsDeclares;
        std::string fireDeclares;
        std::string errors;
    };
    // Error lines are joined with "\n" and have no leading newline, unlike the warnings.
    const Case cases[] = {
        {"both declare", againstFire, againstDns, dnsLine + "\n" + fireLine},
        {"one declares", againstFire, "", dnsLine},
        {"none declares", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto manager = loadCatalogue("", "", c.dnsDeclares, c.fireDeclares);
        // w15 is chosen as a bystander that declares nothing and must add no line.
        choose(*manager, {"d4", "f1", "w15"});
        const Outcome outcome = check(*manager);
        EXPECT_EQ(outcome.errors, c.errors);
        EXPECT_EQ(outcome.warnings, "");
    }
}

// An installed, unchosen or unfitting release is compared with nothing, on either side.
TEST_F(ReleasesCompatibilityCheckerTest, ReleasesOutOfTheChoiceAreNotCompared) {
    // Each case breaks exactly one condition on one side, after a choice that would otherwise
    // warn.
    struct Case {
        const char* what;
        std::string id;
        std::function<void(Release&)> change;
    };
    const Case cases[] = {
        {"declaring release installed", "m1", [](Release& r) { r._installed_version = "3.0"; }},
        {"declaring release not chosen", "m1", [](Release& r) { r._selected = false; }},
        {"declaring release does not fit", "m1", [](Release& r) { r._state = 1; }},
        {"partner installed", "w15", [](Release& r) { r._installed_version = "1.5"; }},
        {"partner not chosen", "w15", [](Release& r) { r._selected = false; }},
        {"partner does not fit", "w15", [](Release& r) { r._state = 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto manager = loadCatalogue(bestWith("web", {"2.0"}));
        choose(*manager, {"m1", "w15"});
        // The change is applied to the manager's own release object, after choose, so choose
        // cannot undo it.
        c.change(*manager->findRelease(c.id));
        const Outcome outcome = check(*manager);
        EXPECT_EQ(outcome.warnings, "");
        EXPECT_THAT(outcome.records, IsEmpty());
    }
}

// Any release of a product links it with a partner, but only the chosen release's own entries warn.
TEST_F(ReleasesCompatibilityCheckerTest, LinkOfTheProductWithoutOwnEntriesWarnsNothing) {
    // Here m1 declares nothing and m2 declares web 2.0, with m1 and w15 chosen.
    const auto manager = loadCatalogue("", bestWith("web", {"2.0"}));
    choose(*manager, {"m1", "w15"});
    Repository repository;
    ReleasesCompatibilityChecker checker(*manager, repository);
    // The link holds from m1 because a release of its product declares web; it does not hold from
    // w15, since nothing of web declares mail.
    EXPECT_TRUE(checker.isBestWith(*manager->findRelease("m1"), *manager->findRelease("w15")));
    EXPECT_FALSE(checker.isBestWith(*manager->findRelease("w15"), *manager->findRelease("m1")));
    manager->accept(checker);
    EXPECT_FALSE(checker.isWarning());
    EXPECT_THAT(checker.getBestWith(), IsEmpty());
    // The walk still logs that a link exists, even though it produces no warning.
    EXPECT_THAT(logText(), HasSubstr("any best with link?... yes\n"));
}

// m1 declares web, but both chosen releases belong to mail.
TEST_F(ReleasesCompatibilityCheckerTest, ReleasesOfOneProductAreNotAPair) {
    const auto manager = loadCatalogue(bestWith("web", {"2.0"}));
    choose(*manager, {"m1", "m2"});
    Repository repository;
    ReleasesCompatibilityChecker checker(*manager, repository);
    // Calling isBestWith directly on two releases of one product throws. caught records the
    // error's text, which names the checker's source, and its class, 3.
    const testsupport::ErrorFacts e = testsupport::caught(
        [&] { checker.isBestWith(*manager->findRelease("m1"), *manager->findRelease("m2")); });
    EXPECT_THAT(e.text, HasSubstr("installer/ReleasesCompatibilityChecker, line 97."));
    EXPECT_EQ(e.e_class, 3);
    // The walk itself passes over the other release of the same product.
    manager->accept(checker);
    EXPECT_FALSE(checker.isError());
    EXPECT_FALSE(checker.isWarning());
}

} // namespace
