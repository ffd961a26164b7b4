/*
 * Checks the XML answer that BackendProtocol builds: which status each writer sets, that touching
 * the answer before reset throws, and when queued warnings are attached. Each case makes a fresh
 * protocol, calls reset before writing, prints the document with TinyXML's printer and compares
 * the text with the declaration followed by the expected root element. Warnings that an answer
 * cannot take stay queued and appear, in the order added, in a later answer after reset whose
 * first child is products, which then gets the status warning.
 */
#include "installer/web/BackendProtocol.h"

#include "common/runtime/error.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>

namespace {

// Every printed answer starts with this exact declaration, so each expected string is built as
// declaration plus root.
const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";

std::string printed(const TiXmlDocument& document) {
    TiXmlPrinter printer;
    // Stream printing drops indentation and newlines, which is why expected roots are written as
    // one unbroken line.
    printer.SetStreamPrinting();
    document.Accept(&printer);
    return printer.Str();
}

void addChild(BackendProtocol& protocol, const char* name) {
    // LinkEndChild hands the new element to the document, which then owns it; the name chosen
    // decides whether the answer may take warnings.
    protocol.getRoot().LinkEndChild(new TiXmlElement(name));
}

TEST(BackendProtocolTest, FreshAnswerSaysOkAndHasNoChildren) {
    BackendProtocol protocol(false);
    protocol.reset();
    protocol.sendOk();
    EXPECT_EQ(printed(protocol.getAnswer()), declaration + "<dizadizezeroz status=\"ok\" />");
}

TEST(BackendProtocolTest, StatusWritersSetTheirStatus) {
    struct Case {
        void (*write)(BackendProtocol&);
        std::string root;
    };
    const Case cases[] = {
        {[](BackendProtocol& p) { p.sendPage("components"); },
         "<dizadizezeroz status=\"ok\"><page id=\"components\" /></dizadizezeroz>"},
        {[](BackendProtocol& p) { p.sendBadPage("summary"); },
         "<dizadizezeroz status=\"bad_page\"><page id=\"summary\" /></dizadizezeroz>"},
        {[](BackendProtocol& p) { p.sendPrepareSelfUpgrade(); },
         "<dizadizezeroz status=\"prepare_self_upgrade\" />"},
        {[](BackendProtocol& p) { p.sendStartSelfUpgrade(); },
         "<dizadizezeroz status=\"start_self_upgrade\" />"},
        // A warning waits for an answer that is not "loading".
        {[](BackendProtocol& p) {
             p.addWarning("kept");
             p.sendLoading();
         },
         "<dizadizezeroz status=\"loading\" />"},
        {[](BackendProtocol& p) {
             addChild(p, "products");
             // The products child added before the error stays in place, and the newline in the
             // message is written as &#x0A; inside the attribute.
             p.sendError("it broke\n", "user");
         },
         "<dizadizezeroz status=\"error\" error_message=\"it broke&#x0A;\" error_class=\"user\">"
         "<products /></dizadizezeroz>"},
    };
    for (const Case& c : cases) {
        BackendProtocol protocol(false);
        protocol.reset();
        c.write(protocol);
        EXPECT_EQ(printed(protocol.getAnswer()), declaration + c.root);
    }
}

TEST(BackendProtocolTest, UsingTheAnswerBeforeResetIsAnInternalError) {
    BackendProtocol protocol(true);
    EXPECT_THROW(protocol.getAnswer(), error);
    EXPECT_THROW(protocol.getRoot(), error);
    EXPECT_THROW(protocol.sendWarning("w"), error);
    EXPECT_THROW(protocol.sendPage("summary"), error);
    // Unlike the send calls above, adding a warning before reset does not throw; the warning is
    // kept and written after products once the answer exists.
    protocol.addWarning("kept");
    protocol.reset();
    addChild(protocol, "products");
    EXPECT_EQ(printed(protocol.getAnswer()),
              declaration +
                  "<dizadizezeroz status=\"warning\"><products /><warning>kept</warning></dizadizezeroz>");
}

// Warnings wait for the first answer whose first element may carry them, and whose status is ok or
// warning; they leave in the order they were added.
TEST(BackendProtocolTest, WarningsWaitForAnAnswerThatTakesThem) {
    struct Case {
        const char* firstChild; // nullptr: no child
        bool error;
        bool takesByName; // answerTakesWarnings
        bool takes;       // flushed into this answer
    };
    // Only a components first child without an error takes the warnings: products is accepted by
    // name, but the error status blocks the flush.
    const Case cases[] = {
        {nullptr, false, false, false}, {"page", false, false, false},   {"data", false, false, false},
        {"log", false, false, false},   {"products", true, true, false}, {"components", false, true, true},
    };
    for (const Case& c : cases) {
        BackendProtocol protocol(false);
        protocol.reset();
        protocol.sendWarning("first");
        protocol.sendWarning("second");
        if (c.firstChild)
            addChild(protocol, c.firstChild);
        if (c.error)
            protocol.sendError("failed", "internal");
        EXPECT_EQ(protocol.answerTakesWarnings(), c.takesByName);
        const std::string answer = printed(protocol.getAnswer());
        EXPECT_EQ(answer.find("<warning>") != std::string::npos, c.takes) << answer;

        // A second answer shows what is left in the queue: status ok when the first answer took
        // the warnings, otherwise both warnings in order.
        protocol.reset();
        addChild(protocol, "products");
        EXPECT_EQ(printed(protocol.getAnswer()),
                  declaration +
                      (c.takes ? "<dizadizezeroz status=\"ok\"><products /></dizadizezeroz>"
                               : "<dizadizezeroz status=\"warning\"><products /><warning>first</warning>"
                                 "<warning>second</warning></dizadizezeroz>"))
            << (c.firstChild ? c.firstChild : "no child");
    }
}

} // namespace
