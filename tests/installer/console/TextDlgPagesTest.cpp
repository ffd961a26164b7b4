/*
 * Tests the console pages that come before components are chosen: the releases check, the greeting
 * page, the installation-type page and the packages summary. Each case builds a fresh catalogue of
 * four products through catalogue(), picks releases with choose(), then drives a page through a
 * Console holding the typed input and collecting what the page prints. Some tests subclass a page
 * so that run() returns NEXT at once, which lets canContinue() or the constructor's counts be
 * checked without drawing the page. Full screens are compared against stored golden files, and
 * partial screens against literal text.
 */
#include "common/packages/Package.h"
#include "common/packages/Repository.h"
#include "installer/catalogue/Build.h"
#include "installer/components/ComponentManager.h"
#include "installer/console/DlgHello.h"
#include "installer/console/DlgInstTypes.h"
#include "installer/console/DlgMaker.h"
#include "installer/console/DlgPackages.h"
#include "installer/console/DlgReleases.h"
#include "tests/installer/catalogue/ReleaseTestSupport.h"
#include "tests/installer/console/ConsoleTestSupport.h"
#include "tests/support/ErrorFacts.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

using consoletest::Console;
using consoletest::golden;
using testsupport::caught;

namespace {

using Selections = std::vector<DlgInstTypes::Selection>;

// Each call to catalogue() writes the product files and loads a new BuildManager, so the cases of
// one test never see selections or installed versions left by an earlier case.
class ConsolePagesTest : public releasetest::ReleaseCatalogueTest {
protected:
    // Mail Server (m1 Onyx 3.0 that works best with Web Server 2.0), Web Server (w15 Lynx 1.5, w20 Puma
    // 2.0), DNS (d4) and Firewall (f1), the last two incompatible with each other.
    std::unique_ptr<BuildManager> catalogue() const {
        using cataloguetest::build;
        using cataloguetest::productFile;
        using cataloguetest::release;
        // DNS and Firewall each name the other as incompatible, which is why the incompatible case
        // expects the refusal once from each side, in both orders.
        put("products.inf3", cataloguetest::productsList(
                                 "<product id=\"mail\" name=\"Mail Server\" reference=\"mail.inf3\"/>"
                                 "<product id=\"web\" name=\"Web Server\" reference=\"web.inf3\"/>"
                                 "<product id=\"dns\" name=\"DNS\" reference=\"dns.inf3\"><incompatible_with "
                                 "prod_id=\"fire\"/></product>"
                                 "<product id=\"fire\" name=\"Firewall\" "
                                 "reference=\"fire.inf3\"><incompatible_with prod_id=\"dns\"/></product>"));
        // The best_with entry ties m1 to Web Server 2.0; choosing m1 with w15 therefore raises the
        // warning, while m1 with w20 passes silently.
        put("mail.inf3",
            productFile(release("m1", "3.0",
                                build("m1.xml") + "<compatibility_info><best_with product_id=\"web\">"
                                                  "<version>2.0</version></best_with></compatibility_info>",
                                " codename=\"Onyx\""),
                        "mail"));
        put("web.inf3", productFile(release("w15", "1.5", build("w15.xml"), " codename=\"Lynx\"") +
                                        release("w20", "2.0", build("w20.xml"), " codename=\"Puma\""),
                                    "web"));
        put("dns.inf3", productFile(release("d4", "4.0", build("d4.xml")), "dns"));
        put("fire.inf3", productFile(release("f1", "1.0", build("f1.xml")), "fire"));
        auto manager = load();
        // Every release starts with _state 2 and _update_mode 1; the releases test later
        // overwrites _update_mode on the two web releases when it gives them an installed version.
        for (const auto& r : manager->_releases) {
            r->_state = 2;
            r->_update_mode = 1;
        }
        return manager;
    }

    // Sets _selected on every release, clearing any release not named, so an empty set leaves
    // nothing selected.
    static void choose(BuildManager& manager, const std::set<std::string>& ids) {
        for (const auto& r : manager._releases)
            r->_selected = ids.count(r->_id) > 0;
    }

    // A default-constructed repository, handed to the releases page only as a pointer.
    Repository repository;
};

// The releases page's own check, without its screen.
class ReleasesCheck : public DlgReleases {
public:
    using DlgReleases::DlgReleases;
    // Returning NEXT without drawing anything leaves canContinue() as the only behaviour under
    // test.
    int run() override { return NEXT; }
};

TEST_F(ConsolePagesTest, ReleasesAreCheckedBeforeLeavingThePage) {
    const std::string upgrade =
        "\nYou have the product version Web Server 1.5 installed.\nDo you want to upgrade it? [Y/n]: ";
    const std::string warning =
        "\n\nRelease m1 works better with Web Server 2.0, but Release w15 was selected\n\n"
        "Do you want to continue? [Y/n]: ";
    struct Case {
        const char* what;
        std::set<std::string> chosen;
        std::string webInstalled;
        const char* input;
        bool result;
        std::string screen;
    };
    const Case cases[] = {
        {"nothing chosen",
         {},
         "",
         "\n",
         false,
         "\n\nNo product version was selected.\n(press Enter to continue) "},
        {"an upgrade declined", {"w20"}, "1.5", "n\n", false, upgrade},
        {"an upgrade confirmed", {"w20", "d4"}, "1.5", "\n", true, upgrade},
        {"an upgrade from a release the catalogue no longer lists",
         {"w20"},
         "1.2",
         "n\n",
         false,
         "\nYou have the product version Web Server 1.2 installed.\nDo you want to upgrade it? [Y/n]: "},
        {"incompatible products",
         {"d4", "f1"},
         "",
         "\n",
         false,
         "\n\nThe products 'DNS' and 'Firewall' cannot be installed on the same server.\n"
         "The products 'Firewall' and 'DNS' cannot be installed on the same server.\n\n(press Enter to "
         "continue) "},
        {"a warning declined", {"m1", "w15"}, "", "no\n", false, warning},
        {"a warning accepted", {"m1", "w15"}, "", "y\n", true, warning},
        {"the best partner chosen", {"m1", "w20"}, "", "", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto manager = catalogue();
        // Both web releases receive the same installed version. A release matching it gets mode 4
        // and the other gets 2, so "1.5" gives w15 mode 4 and w20 mode 2; "1.2" matches neither,
        // and both get 2.
        for (const char* id : {"w15", "w20"}) {
            Release& release = *manager->findRelease(id);
            release._installed_version = c.webInstalled;
            if (!c.webInstalled.empty())
                release._update_mode = release._version == Version(c.webInstalled) ? 4 : 2;
        }
        choose(*manager, c.chosen);
        Console console(c.input);
        ReleasesCheck check(manager.get(), &repository);
        EXPECT_EQ(check.canContinue(), c.result);
        EXPECT_EQ(console.screen(), c.screen);
        // Whatever the answer, canContinue() must leave the number of selected releases as
        // choose() set it.
        EXPECT_EQ(manager->getSelectedReleaseIds().size(), c.chosen.size());
    }
}

// Two releases of the same product selected together make canContinue() throw an internal error;
// the test compares its text with the one built from the same location and code.
TEST_F(ConsolePagesTest, TwoChosenReleasesOfOneProductAreAnInternalError) {
    auto manager = catalogue();
    choose(*manager, {"w15", "w20"});
    Console console;
    ReleasesCheck check(manager.get(), &repository);
    EXPECT_EQ(caught([&] { check.canContinue(); }).text,
              internal_error("installer/DlgReleases", 32).getText());
}

TEST_F(ConsolePagesTest, HelloGoesForwardOrQuits) {
    struct Case {
        const char* input;
        int result;
    };
    const Case cases[] = {{"x\nquit\n2\nn\n", 200}, {"q\n", 202}, {"\n", 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Console console(c.input);
        EXPECT_EQ(DlgMaker::create()->hello()->run(), c.result);
        // Only the case whose input starts with "x" compares its screen with the golden file; the
        // other cases check only the value run() returns.
        if (c.result == 200 && c.input[0] == 'x') {
            const std::string screen = console.screen();
            EXPECT_EQ(screen, golden("hello.txt", screen));
        }
    }
}

class InstTypesPageTest : public ConsolePagesTest {
protected:
    void SetUp() override {
        ConsolePagesTest::SetUp();
        manager = catalogue();
        // Selecting m1 here gives the mail product a release before any types are added to it.
        manager->selectRelease("mail", "m1");
    }

    // All the given types are registered on one Linux build of the named release, in order; the
    // tests expect the first type added to be each product's initial selection.
    void addTypes(const std::string& releaseId, const std::vector<InstallationType>& types) {
        const auto build = boost::make_shared<Build>(manager->findRelease(releaseId), "Linux", "Debian", "12",
                                                     "x86_64", "", "", "build.inf3", "false");
        for (const InstallationType& type : types)
            components.addType(build, type);
    }

    // Kind 0 types list the component "base"; any other kind lists none. Full is built with kind 1
    // and Custom with kind 2.
    static InstallationType type(const std::string& name, const std::string& description, int kind = 0) {
        return InstallationType{{name},
                                description,
                                kind,
                                kind == 0 ? std::vector<std::string>{"base"} : std::vector<std::string>{}};
    }

    int runPage(DlgInstTypes& page, const std::string& input, std::string& screen) const {
        Console console(input);
        const int result = page.run();
        screen = console.screen();
        return result;
    }

    std::unique_ptr<BuildManager> manager;
    ComponentManager components;
    const InstallationType full = type("Full", "Install all components.", 1);
    const InstallationType custom =
        type("Custom", "Custom components selection. Recommended only for experienced users.", 2);
};

TEST_F(InstTypesPageTest, OneProductListsItsTypesUnderItsName) {
    addTypes("m1", {type("Typical", "The components most servers need."), full, custom});
    const std::unique_ptr<DlgInstTypes> page = DlgMaker::create()->instTypes(manager.get(), &components);
    EXPECT_EQ(page->selections, (Selections{{"mail", "Typical"}}));
    std::string screen;
    // 2 picks Full; 0 and 4 are no lines; L goes forward asking for the components page.
    EXPECT_EQ(runPage(*page, "2\n0\n4\nl\n", screen), 200);
    EXPECT_EQ(screen, golden("insttypes-one-product.txt", screen));
    EXPECT_EQ(page->selections, (Selections{{"mail", "Full"}}));
    // Leaving with L is expected to set customize, so the components page follows.
    EXPECT_TRUE(page->customize);
}

TEST_F(InstTypesPageTest, SeveralProductsAreListedFirst) {
    addTypes("m1", {full, custom});
    addTypes("w20", {type("Minimal", "Only the web server."), full, custom});
    const std::unique_ptr<DlgInstTypes> page = DlgMaker::create()->instTypes(manager.get(), &components);
    EXPECT_EQ(page->selections, (Selections{{"mail", "Full"}, {"web", "Minimal"}}));
    page->customize = true;
    std::string screen;
    // 2 shows Web Server's types, 4 picks its Full, F goes forward.
    EXPECT_EQ(runPage(*page, "2\n4\nF\n", screen), 200);
    EXPECT_EQ(screen, golden("insttypes-two-products.txt", screen));
    EXPECT_EQ(page->selections, (Selections{{"mail", "Full"}, {"web", "Full"}}));
    // Leaving with F clears customize even though it was set to true before the run.
    EXPECT_FALSE(page->customize);
    // Running the same page again with "b" returns 201, the value for going back.
    EXPECT_EQ(runPage(*page, "b\n", screen), 201);
}

// With no installation types registered, run() returns 200 without printing anything.
TEST_F(InstTypesPageTest, NoTypesLeaveWithoutAPage) {
    const std::unique_ptr<DlgInstTypes> page = DlgMaker::create()->instTypes(manager.get(), &components);
    std::string screen;
    EXPECT_EQ(runPage(*page, "", screen), 200);
    EXPECT_EQ(screen, "");
}

// The selection of a product is found, or added with an empty type name for writing.
TEST_F(InstTypesPageTest, SelectionsAreLookedUpByProduct) {
    addTypes("m1", {full, custom});
    const std::unique_ptr<DlgInstTypes> page = DlgMaker::create()->instTypes(manager.get(), &components);
    // findSelection only looks a product up and gives nullptr when it is absent. selectionFor
    // appends a missing product, here web after mail, and returns the existing entry for mail.
    EXPECT_EQ(page->findSelection("web"), nullptr);
    page->selectionFor("web").second = "Custom";
    page->selectionFor("mail").second = "Custom";
    EXPECT_EQ(page->selections, (Selections{{"mail", "Custom"}, {"web", "Custom"}}));
    EXPECT_EQ(page->findSelection("web")->second, "Custom");
}

// The packages page counts a remover, an installed package and a new one once each.
TEST_F(ConsolePagesTest, PlannedPackagesAreCountedByWhatHappensToThem) {
    // Since moxeltest-old 1.0 is installed, the planned moxeltest-old 2.0 counts as an upgrade.
    // The 'd' package that obsoletes moxeltest-gone counts as one removal, and the 'd' requirer
    // with no obsoletes adds to no count, giving 1, 1, 1 for four planned packages.
    Repository& installed = system(releasetest::installed("moxeltest-old", "1.0"));
    Package remover("dummy_obsoleter_gone", "0.0");
    remover.setType('d');
    remover.addObsolete("moxeltest-gone");
    Package upgrade("moxeltest-old", "2.0");
    Package fresh("moxeltest-new", "1.0");
    Package requirer("dummy_requirer", "0.0");
    requirer.setType('d');

    // The local subclass only makes run() return NEXT; the counts are already filled in when the
    // constructor finishes.
    class PackagesCount : public DlgPackages {
    public:
        using DlgPackages::DlgPackages;
        int run() override { return NEXT; }
    };
    const cpkgs_t planned = {&remover, &upgrade, &fresh, &requirer};
    const PackagesCount count(&planned, &installed);
    EXPECT_EQ(std::vector<int>({count.installCount, count.upgradeCount, count.removeCount}),
              std::vector<int>({1, 1, 1}));
}

// The packages page shows the count of packages to install and to upgrade, 0 included, and the count of
// packages to remove only when there are some; it looks no different for a run that only removes.
TEST_F(ConsolePagesTest, PackagesPageShowsItsCounts) {
    Repository& installed = system(releasetest::installed("moxeltest-old", "1.0"));
    Package remover("dummy_obsoleter_gone", "0.0");
    remover.setType('d');
    remover.addObsolete("moxeltest-gone");
    Package fresh("moxeltest-new", "1.0");
    Package upgrade("moxeltest-old", "2.0");
    const std::string install = "There are %s packages required for the product to function properly which\n"
                                "were not found in your system.\n\n";
    const std::string upgrades = "There are %s packages that need to be upgraded\nin order to install the "
                                 "product.\n\n";
    const std::string removal = "There are %s packages that are installed, but will be removed.\n\n";
    // Replaces the first "%s" with the number, so counted(install, 1) begins "There are 1 packages
    // required".
    auto counted = [](std::string text, int count) {
        return text.replace(text.find("%s"), 2, std::to_string(count));
    };
    struct Case {
        const char* what;
        cpkgs_t planned;
        std::string body;
    };
    const Case cases[] = {
        {"one to install", {&fresh}, counted(install, 1) + counted(upgrades, 0)},
        {"one to upgrade", {&upgrade}, counted(install, 0) + counted(upgrades, 1)},
        {"one to remove", {&remover}, counted(install, 0) + counted(upgrades, 0) + counted(removal, 1)},
    };
    // The title is underlined with 79 '=' characters.
    const std::string title =
        "Preparing Your System for Product Installation\n" + std::string(79, '=') + "\n\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Console console("q\n");
        EXPECT_EQ(DlgMaker::create()->packages(&c.planned, &installed)->run(), Dialog::QUIT);
        const std::string screen = console.screen();
        // Only the text before "Available actions:" is compared: five blank lines, the title, the
        // case's paragraphs and one more newline. The removal paragraph appears only in the
        // remover case.
        EXPECT_EQ(screen.substr(0, screen.find("Available actions:")), "\n\n\n\n\n" + title + c.body + "\n")
            << screen;
    }
}

} // namespace
