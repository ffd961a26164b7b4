/*
 * Checks that a demand for an exact program version stops the load with
 * InstallerDemand::NeedSelfUpgrade unless the demanded version is empty or equals the running one.
 * The demand can sit in the products list, a product file or a build description. The fixture
 * writes a small source through CatalogueTest::put and reads it either through the whole catalogue
 * load or, for a build description, through BuildInfFile alone. A second test turns self-upgrade
 * off and reads the debug log for the warning that takes the upgrade's place.
 */
#include "installer/catalogue/InstallerDemand.h"
#include "common/runtime/ProgramInfo.h"
#include "installer/catalogue/BuildInfFile.h"
#include "installer/settings/Options.h"
#include "tests/installer/catalogue/CatalogueTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using ::testing::HasSubstr;

namespace {

class InstallerDemandTest : public cataloguetest::CatalogueTest {
protected:
    // The demand element with the given version; the tests call it with an empty version too,
    // which must ask for nothing.
    static std::string demand(const std::string& version) {
        return "<exact_required_dizadizezeroz version=\"" + version + "\"/>";
    }

    // Writes a source whose `where` file carries the demand, and reports whether loading it asked for
    // the upgrade. Other failures of the half-made catalogue do not matter here.
    bool asksForUpgrade(const std::string& where, const std::string& version) {
        // Only the file named by `where` gets the demand; the other two get an empty string, so
        // all three files are written on every call and differ only in that one place.
        const std::string entryDemand = where == "entry" ? demand(version) : "";
        const std::string productDemand = where == "product" ? demand(version) : "";
        const std::string buildDemand = where == "build" ? demand(version) : "";
        put("products.inf3",
            "<vendors>" + entryDemand +
                "<vendor><products><product id=\"p\" reference=\"p/product.inf3\"/></products>"
                "</vendor></vendors>");
        put("p/product.inf3", "<product id=\"p\">" + productDemand +
                                  "<keypackages><keypackage>k</keypackage>"
                                  "</keypackages></product>");
        put("build.inf3", "<build>" + buildDemand + "</build>");
        // The NeedSelfUpgrade handler comes before the general one so it is the one matched; any
        // other error counts as no upgrade asked.
        try {
            if (where == "build")
                BuildInfFile(source.file("build.inf3"), "build.inf3");
            else
                load();
        } catch (const InstallerDemand::NeedSelfUpgrade&) {
            return true;
        } catch (const error&) {
        }
        return false;
    }
};

TEST_F(InstallerDemandTest, EveryCatalogueFileDemandsAnyOtherVersion) {
    const std::string own = program_info::version;
    for (const std::string where : {"entry", "product", "build"}) {
        SCOPED_TRACE(where);
        EXPECT_FALSE(asksForUpgrade(where, own));
        EXPECT_FALSE(asksForUpgrade(where, ""));
        EXPECT_TRUE(asksForUpgrade(where, own + ".1"));
        EXPECT_TRUE(asksForUpgrade(where, "1.0.0"));
    }
}

TEST_F(InstallerDemandTest, DisabledUpgradeOnlyWarns) {
    // With the switch on, the same mismatch only logs a warning and no upgrade exception leaves
    // the load.
    Options::instance().disableSelfUpgrade = true;
    EXPECT_FALSE(asksForUpgrade("entry", "1.0.0"));
    EXPECT_THAT(logText(),
                HasSubstr(std::string("Current dizadizezeroz version '") + program_info::version +
                          "', required = '1.0.0', but won't upgrade self due --disable-self-upgrade"));
}

} // namespace
