/*
 * Tests tinybind, a layer over TinyXML. Document loads a file and refuses missing, non-regular,
 * too large, too deep, too complex, non-UTF-8 or malformed input with an err, or with a parse_err
 * that carries a row and column. parseText applies the same depth and complexity limits to text in
 * memory and returns a bool. Element answers attribute, text and child lookups and raises errors
 * that name the element's row and column, and ChildIterator walks child elements. The fixture
 * writes documents into a temp directory, failure captures what a call raises, and contents
 * reduces a parsed document to one comparable line.
 */
#include "common/runtime/tinybind.h"

#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

class TinybindTest : public ::testing::Test {
protected:
    // Every call with the default name overwrites the same doc.xml, so each case in a loop
    // replaces the one before it.
    std::string write(const std::string& content, const std::string& name = "doc.xml") {
        testsupport::writeFile(dir.file(name), content);
        return dir.file(name);
    }
    // The err raised by the call, or a failure.
    template <typename Call> tinybind::err failure(Call call) {
        try {
            // Only tinybind::err and its subclasses are caught. A parse_err or notfound comes back
            // as its err base, which keeps only the code and the text.
            call();
        } catch (const tinybind::err& e) {
            return e;
        }
        ADD_FAILURE() << "nothing raised";
        // Code 99 matches no expected code, so the expectations that follow fail as well.
        return tinybind::err{99, ""};
    }

    testsupport::TempDir dir;
};

// What a read document holds: its elements, their attributes, the depth of its deepest element, and the
// text (CDATA included) of its first <a>.
std::string contents(const tinybind::Document& document) {
    size_t elements = 0, attributes = 0, depth = 0;
    std::string firstText;
    bool firstSeen = false;
    // A std::function is used so the lambda can call itself; the root is visited at level 1.
    std::function<void(const TiXmlElement*, size_t)> visit = [&](const TiXmlElement* element, size_t level) {
        ++elements;
        depth = std::max(depth, level);
        for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next())
            ++attributes;
        // first holds only for the first <a> met in depth-first order, and only that element's
        // direct text children are collected. TinyXML keeps CDATA as text nodes, so it is
        // collected too.
        const bool first = !firstSeen && element->ValueStr() == "a";
        firstSeen = firstSeen || first;
        for (const TiXmlNode* child = element->FirstChild(); child; child = child->NextSibling()) {
            if (child->ToElement())
                visit(child->ToElement(), level + 1);
            else if (first && child->ToText())
                firstText += child->ValueStr();
        }
    };
    // A document with no root element gives zeros and an empty text.
    if (document.RootElement())
        visit(document.RootElement(), 1);
    return "elements=" + std::to_string(elements) + " attributes=" + std::to_string(attributes) +
           " depth=" + std::to_string(depth) + " text=" + firstText;
}

// Rows and columns below refer to this layout (tabs count as four columns).
const char* const build_xml = "<?xml version=\"1.0\"?>\n"
                              "<build version=\"1\">\n"
                              "  <component name=\"base\" flag=\"yes\" empty=\"\" odd=\"True\" one=\"1\">\n"
                              "\t<package name=\"a\"/>\n"
                              "    <!-- comment -->\n"
                              "    text<package name=\"b\"/>more\n"
                              "    <note>hello</note>\n"
                              "    <holder><inner/></holder>\n"
                              "    <blank></blank>\n"
                              "  </component>\n"
                              "</build>\n";

TEST_F(TinybindTest, MissingPathAndDirectoryAreRefused) {
    std::string missing = dir.file("nothing.xml");
    // A missing path and a directory are both refused with code -1, each with its own message.
    tinybind::err e = failure([&] { tinybind::Document d(missing); });
    EXPECT_EQ(e.code, -1);
    EXPECT_EQ(e.text, "File " + missing + " not exists");

    e = failure([&] { tinybind::Document d(dir.path()); });
    EXPECT_EQ(e.code, -1);
    EXPECT_EQ(e.text, dir.path() + " is directory, xml file expected.");
}

TEST_F(TinybindTest, SyntaxErrorsCarryTheirRowAndColumn) {
    struct {
        const char* content;
        int code;
        const char* text;
        int row, column;
    } cases[] = {
        {"<?xml version=\"1.0\"?>\n<build>\n  <component name=\"x\">\n    <package name=\"a\">\n</build>\n",
         TiXmlBase::TIXML_ERROR_READING_END_TAG, "Error reading end tag.", 5, 1},
        {"<a>\n  <b c=\"1>\n</a>\n", TiXmlBase::TIXML_ERROR_PARSING_ELEMENT, "Error parsing Element.", 2, 6},
        {"", TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY, "Error document empty.", 0, 0},
    };
    for (const auto& c : cases) {
        std::string path = write(c.content);
        try {
            tinybind::Document d(path);
            ADD_FAILURE() << "parsed: " << c.content;
        } catch (const tinybind::parse_err& e) {
            EXPECT_EQ(e.code, c.code) << c.content;
            EXPECT_EQ(e.text, c.text);
            EXPECT_EQ(e.row, c.row) << c.content;
            EXPECT_EQ(e.column, c.column) << c.content;
        }
    }
}

std::string repeated(const std::string& piece, size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// A document nested 100,000 deep would overflow the stack in TinyXML's parser; it is refused with
// the file named, however the nesting hides among markup that TinyXML reads its own way.
TEST_F(TinybindTest, DeeplyNestedDocumentsAreRefused) {
    const size_t deep = 100000;
    // Each form hides its end tags inside attribute values, comments, CDATA or declarations, or
    // closes with tags that do not match, so a simple count of end tags would take the document as
    // shallow.
    const std::string nestings[] = {
        repeated("<a>", deep) + repeated("</a>", deep),
        repeated("<a x=\"</a>\">", deep),
        repeated("<a x='/>'>", deep),
        repeated("<a><!--</a>-->", deep),
        repeated("<a><![CDATA[</a>]]>", deep),
        repeated("<a><?xml version='</a>'?>", deep),
        repeated("<a><?xml foo='a version='</a>'?>", deep),
        repeated("<a \xEF\xBB\xBFx='</a>'>", deep),
        repeated("<a></a \xEF\xBB\xBF>", deep),
        repeated("<a></b>", deep),
        repeated("<a>", tinybind::max_depth + 1),
    };
    for (const std::string& text : nestings) {
        SCOPED_TRACE(text.substr(0, 40));
        const std::string path = write(text);
        tinybind::err e = failure([&] { tinybind::Document d(path); });
        // Every form is refused with code 1, and the message names the file and the 256-level
        // limit.
        EXPECT_EQ(e.code, 1);
        EXPECT_THAT(e.text, ::testing::HasSubstr(path));
        EXPECT_THAT(e.text, ::testing::HasSubstr("deeper than 256 levels"));
    }
}

// The limit leaves real documents alone: many siblings, markup characters in comments, CDATA and
// attribute values, and texts in other encodings as long as they are small.
TEST_F(TinybindTest, DocumentsWithinTheLimitAreRead) {
    const struct {
        std::string text;
        std::string contents;
    } cases[] = {
        {repeated("<a>", tinybind::max_depth) + repeated("</a>", tinybind::max_depth),
         "elements=256 attributes=0 depth=256 text="},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>" +
             repeated("<a x=\"<b>\"><!-- <c> --><![CDATA[<d>]]>t\xC3\xA9xt</a>", 5000) + "</r>",
         "elements=5001 attributes=5000 depth=2 text=<d>t\xC3\xA9xt"},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r><a>caf\xE9</a></r>",
         "elements=2 attributes=0 depth=2 text=caf\xE9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        const tinybind::Document document(write(c.text));
        EXPECT_EQ(contents(document), c.contents);
    }
}

// `count` attributes a0="" a1="" ...
std::string attributes(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += " a" + std::to_string(i) + "=\"\"";
    return text;
}

// `elements` empty elements with `each` attributes, inside a root.
std::string document(size_t elements, size_t each) {
    return "<r>" + repeated("<a" + attributes(each) + "/>", elements) + "</r>";
}

// TinyXML needs some 200 times the bytes of an empty element, and compares every attribute with the
// earlier ones of its element: documents beyond the bounds are refused before it sees them.
TEST_F(TinybindTest, DocumentsBeyondTheBoundsAreRefused) {
    // This is false only to name the cases that expect the complexity message rather than the size
    // message.
    const bool too_complex = false;
    const struct {
        const char* what;
        std::string text;
        bool too_large;
    } cases[] = {
        {"larger than the limit", "<r>" + std::string(tinybind::max_file_bytes, ' ') + "</r>", true},
        {"too many elements", document(tinybind::max_elements, 0), too_complex},
        {"too many attributes", document(1000, 251), too_complex},
        {"too many attributes in one element", "<r" + attributes(tinybind::max_element_attributes + 1) + "/>",
         too_complex},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = write(c.text);
        const tinybind::err e = failure([&] { tinybind::Document d(path); });
        EXPECT_EQ(e.code, 1);
        const std::string expected =
            c.too_large
                ? "The file " + path + " is larger than " + std::to_string(tinybind::max_file_bytes) +
                      " bytes, the most that the installer reads as an XML document."
                : "The XML document " + path + " has more than " + std::to_string(tinybind::max_elements) +
                      " elements, more than " + std::to_string(tinybind::max_attributes) +
                      " attributes or an element with more than " +
                      std::to_string(tinybind::max_element_attributes) +
                      " attributes, which is more than the installer reads.";
        EXPECT_EQ(e.text, expected);
        TiXmlDocument parsed;
        // parseText returns true for the oversized text, so the byte limit applies only to files,
        // while the complexity limits apply to both routes.
        EXPECT_EQ(tinybind::parseText(parsed, c.text), c.too_large);
    }
}

// A document that is not UTF-8 cannot be followed as TinyXML would read it: every '<' may open an
// element and every '=' start an attribute. When that bound is too large, the encoding is what is
// wrong with it, and the refusal says so with the first bad byte.
TEST_F(TinybindTest, LargeDocumentsThatAreNotUtf8AreRefusedForTheirEncoding) {
    const struct {
        const char* what;
        std::string text;
        std::string fault;
    } cases[] = {
        {"a Latin-1 letter in many elements", "<r>" + repeated("<a>caf\xE9</a>", 300) + "</r>",
         "the byte at offset 9 (0xE9)"},
        {"a stray continuation byte before many attributes", "<r \x80" + attributes(300) + "/>",
         "the byte at offset 3 (0x80)"},
        {"an overlong sequence", repeated("<a>", 300) + "\xC0\xAF", "the byte at offset 900 (0xC0)"},
        {"a sequence cut short by the next character", repeated("<a>", 300) + "\xE2\x82<",
         "the byte at offset 900 (0xE2)"},
        {"a sequence cut short by the end", repeated("<a>", 300) + "\xF0\x9F",
         "the byte at offset 900 (0xF0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = write(c.text);
        const tinybind::err e = failure([&] { tinybind::Document d(path); });
        EXPECT_EQ(e.code, 1);
        EXPECT_EQ(e.text, "The XML document " + path + " is not valid UTF-8 text: " + c.fault +
                              " does not begin a character");
        TiXmlDocument parsed;
        // Text in memory is refused as well, but only as a false result with no message.
        EXPECT_FALSE(tinybind::parseText(parsed, c.text));
    }
}

TEST_F(TinybindTest, DocumentsAtTheBoundsAreRead) {
    const struct {
        const char* what;
        std::string text;
        std::string contents;
    } cases[] = {
        {"as large as the limit", "<r>" + std::string(tinybind::max_file_bytes - 7, ' ') + "</r>",
         "elements=1 attributes=0 depth=1 text="},
        {"as many elements as allowed", document(tinybind::max_elements - 1, 0),
         "elements=" + std::to_string(tinybind::max_elements) + " attributes=0 depth=2 text="},
        {"as many attributes as allowed", document(1000, 250),
         "elements=1001 attributes=250000 depth=2 text="},
        {"as many attributes in one element as allowed",
         "<r" + attributes(tinybind::max_element_attributes) + "/>",
         "elements=1 attributes=" + std::to_string(tinybind::max_element_attributes) + " depth=1 text="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const tinybind::Document document(write(c.text));
        EXPECT_EQ(contents(document), c.contents);
    }
}

// A device would be read for ever and a FIFO would hold the run until a writer came.
TEST_F(TinybindTest, OnlyRegularFilesAreRead) {
    const std::string fifo = dir.file("fifo.xml");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero = dir.file("zero.xml");
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
    const std::string linked = dir.file("linked.xml");
    ASSERT_EQ(symlink(write("<r/>").c_str(), linked.c_str()), 0);
    // A FIFO and a link to /dev/zero are refused with -1. A link to a regular file is followed and
    // read, so the check is made on the link's target.
    for (const std::string& path : {fifo, zero}) {
        SCOPED_TRACE(path);
        const tinybind::err e = failure([&] { tinybind::Document d(path); });
        EXPECT_EQ(e.code, -1);
        EXPECT_EQ(e.text, "The file " + path + " is not a regular file.");
    }
    EXPECT_EQ(tinybind::Document(linked).RootElement()->ValueStr(), "r");
}

// Texts from the network and from other processes follow the file rules: too deep is a parse error
// (never an exception), and real documents are read.
TEST_F(TinybindTest, ParsedTextsFollowTheDepthLimit) {
    const struct {
        std::string text;
        bool parses;
    } cases[] = {
        {repeated("<a>", tinybind::max_depth) + repeated("</a>", tinybind::max_depth), true},
        {repeated("<a>", 100000) + repeated("</a>", 100000), false},
        {repeated("<a>\xE0</a>", 100000), false},
        {"<r><a x=\"&amp;\">t\xC3\xA9xt</a></r>", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        TiXmlDocument document;
        // A refusal sets the document's own error flag, so callers that check Error() see it too.
        EXPECT_EQ(tinybind::parseText(document, c.text), c.parses);
        EXPECT_EQ(document.Error(), !c.parses);
    }
}

// TinyXML steps over a multi-byte character by the length of its first byte: one cut short at the
// end of the text must not carry it into the memory behind the text. Here that memory holds the
// end tag the document lacks, so reading it would make the document whole.
TEST_F(TinybindTest, CutCharacterAtTheEndIsNotReadPast) {
    const std::string whole = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>b\xE9";
    std::string text = whole + '\0' + "x</a>";
    // After the resize, the string's size ends at the cut character.
    text.resize(whole.size());
    TiXmlDocument document;
    // The text in memory and the same text written to a file must both be refused.
    EXPECT_FALSE(tinybind::parseText(document, text));
    const std::string path = write(text);
    EXPECT_THROW(tinybind::Document d(path), tinybind::parse_err);
}

TEST_F(TinybindTest, UnopenableFileIsAParseError) {
    // A socket exists and is no directory, but cannot be opened, even by root.
    std::string path = dir.file("socket.xml");
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    // The address was zeroed and the size was checked above, so sun_path still ends with a
    // terminator.
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The socket stays bound until after the attempt, so the path exists while it is opened. The
    // result is TinyXML's open error rather than the -1 used for missing paths.
    tinybind::err e = failure([&] { tinybind::Document d(path); });
    close(fd);
    EXPECT_EQ(e.code, TiXmlBase::TIXML_ERROR_OPENING_FILE);
    EXPECT_EQ(e.text, "Failed to open file");
}

TEST_F(TinybindTest, RootChecksTheExpectedName) {
    tinybind::Document d(write("<product id=\"x\"/>"));
    tinybind::err e = failure([&] { d.root("build"); });
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.text, "Root element name not match");
    // An empty name accepts any root element.
    EXPECT_STREQ(d.root("")->Value(), "product");
    EXPECT_STREQ(d.root("product")->Value(), "product");
}

// TinyXML reads these without an error of its own; the refusal still says why.
TEST_F(TinybindTest, DocumentWithoutRootElementSaysWhy) {
    const struct {
        const char* document;
        const char* said;
    } cases[] = {
        {"<?xml version=\"1.0\"?>\n<!DOCTYPE vendors [\n<!ENTITY v \"x\">\n]>\n<vendors/>\n",
         "The document type declaration (row:2 col:1) holds declarations in brackets, which are not read, "
         "and "
         "the document is read no further: there is no root element"},
        {"<?xml version=\"1.0\"?>\n<!-- only a comment -->\n", "There is no root element in the document"},
    };
    for (const auto& c : cases) {
        tinybind::Document d(write(c.document));
        const tinybind::err e = failure([&] { d.root(""); });
        EXPECT_EQ(e.code, 1) << c.document;
        EXPECT_EQ(e.text, c.said);
    }
    tinybind::Document declared(write("<!DOCTYPE vendors SYSTEM \"vendors.dtd\">\n<vendors/>\n"));
    EXPECT_STREQ(declared.root("vendors")->Value(), "vendors");
}

class TinybindElementTest : public TinybindTest {
protected:
    void SetUp() override {
        // The document is kept as a member, so the elements taken from it remain usable after
        // SetUp.
        document = std::make_unique<tinybind::Document>(write(build_xml));
        build = tinybind::Element(document->root("build"));
        component = build.child("component");
    }

    std::unique_ptr<tinybind::Document> document;
    tinybind::Element build;
    tinybind::Element component;
};

TEST_F(TinybindElementTest, AttributesOptionalAndRequired) {
    EXPECT_EQ(component.attribute("name"), "base");
    EXPECT_EQ(component.attribute("empty"), "");
    // An empty attribute and a missing one both read as ""; only requiredAttribute tells them
    // apart.
    EXPECT_EQ(component.attribute("absent"), "");
    EXPECT_EQ(component.requiredAttribute("empty"), "");
    tinybind::err e = failure([&] { component.requiredAttribute("absent"); });
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.text, "There is no attribute 'absent' in element component (row:3 col:3)");

    tinybind::Element tabbed = component.child("package");
    // The tab before <package> counts as four columns, which puts it at column 5 on row 4.
    EXPECT_EQ(failure([&] { tabbed.requiredAttribute("x"); }).text,
              "There is no attribute 'x' in element package (row:4 col:5)");
}

TEST_F(TinybindElementTest, BooleansAreExactWords) {
    tinybind::Document d(write("<f a=\"true\" b=\"yes\" c=\"false\" d=\"no\"/>", "flags.xml"));
    tinybind::Element flags(d.root("f"));
    EXPECT_TRUE(flags.boolAttribute("a"));
    EXPECT_TRUE(flags.boolAttribute("b"));
    EXPECT_FALSE(flags.boolAttribute("c"));
    EXPECT_FALSE(flags.boolAttribute("d"));

    EXPECT_TRUE(component.boolAttribute("flag"));
    // "True", "1" and "" are refused; only the exact words true, yes, false and no are accepted.
    for (const char* bad : {"odd", "one", "empty"}) {
        tinybind::err e = failure([&] { component.boolAttribute(bad); });
        EXPECT_EQ(e.code, 1);
        EXPECT_EQ(e.text, std::string("There is incorrect boolean attribute '") + bad +
                              "' in element component (row:3 col:3). Must be 'true' or 'false'.");
    }
    EXPECT_EQ(failure([&] { component.boolAttribute("absent"); }).text,
              "There is no attribute 'absent' in element component (row:3 col:3)");
}

TEST_F(TinybindElementTest, TextNeedsExactlyOneTextNode) {
    EXPECT_EQ(component.child("note").text(false), "hello");

    // <component> mixes elements, comments and text, so it fails the single-text-node rule.
    tinybind::err e = failure([&] { component.text(false); });
    EXPECT_EQ(e.code, 1);
    EXPECT_EQ(e.text, "There is not only text node in element 'component' (row:3 col:3)");

    tinybind::Element holder = component.child("holder");
    EXPECT_EQ(failure([&] { holder.text(false); }).text,
              "Text node not found in element 'holder' (row:8 col:5)");
    // With true, a missing text node gives "" instead of an error, whether or not the element has
    // children.
    EXPECT_EQ(holder.text(true), "");
    EXPECT_EQ(component.child("blank").text(true), "");
}

TEST_F(TinybindElementTest, MissingChildIsNotFound) {
    try {
        component.child("missing");
        FAIL() << "nothing raised";
    } catch (const tinybind::notfound& e) {
        EXPECT_EQ(e.code, 1);
        EXPECT_EQ(e.text, "There is no child element 'missing' in tag 'component'");
    }
}

TEST_F(TinybindElementTest, FindChildNullsTheHandleInsteadOfRaising) {
    tinybind::Element handle = component;
    // findChild moves the handle down to the child in place, so calls can be chained.
    handle.findChild("holder");
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle.name(), "holder");
    handle.findChild("inner");
    EXPECT_EQ(handle.name(), "inner");

    handle = component;
    handle.findChild("nothing");
    EXPECT_FALSE(handle);
    EXPECT_EQ(handle.getErrorText(), "not found child element nothing in element component");
    // Once the handle is null, further calls keep the first error text rather than replacing it.
    handle.findChild("package");
    EXPECT_FALSE(handle);
    EXPECT_EQ(handle.getErrorText(), "not found child element nothing in element component");

    handle = component;
    handle.findChild("");
    EXPECT_FALSE(handle);
    EXPECT_EQ(handle.getErrorText(), "not specified child element name");
}

TEST_F(TinybindElementTest, FindChildByAttributeValue) {
    tinybind::Element handle = component;
    // The second <package> matches name="b"; it starts on row 6, after the word "text".
    handle.findChild("package", "name", "b");
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle.get()->Row(), 6);

    handle = component;
    handle.findChild("package", "name", "c");
    EXPECT_FALSE(handle);
    EXPECT_EQ(handle.getErrorText(),
              "not found child element package in element component with attribute name=\"c\"");
}

TEST_F(TinybindElementTest, NullHandleRaisesCodeZero) {
    tinybind::Element null;
    // A default-made Element holds no pointer, and each accessor, and the iterator's constructor,
    // raise code 0.
    std::vector<tinybind::err> errors = {
        failure([&] { null.attribute("a"); }),
        failure([&] { null.requiredAttribute("a"); }),
        failure([&] { null.boolAttribute("a"); }),
        failure([&] { null.child("a"); }),
        failure([&] { null.text(true); }),
        failure([&] { null.name(); }),
        failure([&] { tinybind::ChildIterator it(null, ""); }),
    };
    for (const tinybind::err& e : errors) {
        EXPECT_EQ(e.code, 0);
        EXPECT_EQ(e.text, "no element pointer");
    }
}

TEST_F(TinybindElementTest, ChildIteratorVisitsElementsOnly) {
    std::vector<std::string> all;
    // Text and comment nodes are skipped; an empty name matches every child element.
    for (tinybind::ChildIterator it(component, ""); it != tinybind::ChildIterator(); ++it)
        all.push_back((*it).name());
    EXPECT_THAT(all, ::testing::ElementsAre("package", "package", "note", "holder", "blank"));

    std::vector<std::string> packages;
    for (tinybind::ChildIterator it(component, "package"), end; it != end; ++it)
        packages.push_back((*it).attribute("name"));
    EXPECT_THAT(packages, ::testing::ElementsAre("a", "b"));

    // With no matching child, the iterator starts equal to the end, and incrementing it keeps it
    // there.
    tinybind::ChildIterator none(component, "absent");
    EXPECT_TRUE(none == tinybind::ChildIterator());
    ++none;
    EXPECT_TRUE(none == tinybind::ChildIterator());
}

TEST_F(TinybindElementTest, FreeHelpers) {
    std::string target = "default";
    // A missing attribute returns null and leaves the target unchanged. A present attribute, even
    // an empty one, overwrites it.
    EXPECT_EQ(tinybind::readAttribute(target, component.get(), "absent"), nullptr);
    EXPECT_EQ(target, "default");
    EXPECT_NE(tinybind::readAttribute(target, component.get(), "empty"), nullptr);
    EXPECT_EQ(target, "");

    const TiXmlText* first = tinybind::firstTextChild(component.get());
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->Value(), "text");
    // holder has only an element child, so no text node is found.
    EXPECT_EQ(tinybind::firstTextChild(component.child("holder").get()), nullptr);

    TiXmlElement answer("answer");
    answer.InsertEndChild(TiXmlElement("first"));
    // The text goes after the existing <first> child, so it becomes the last child.
    tinybind::appendText(answer, "a < b & c");
    ASSERT_NE(answer.LastChild()->ToText(), nullptr);
    EXPECT_STREQ(answer.LastChild()->Value(), "a < b & c");

    TiXmlElement single("answer");
    tinybind::appendText(single, "a < b & c");
    TiXmlPrinter printer;
    single.Accept(&printer);
    // The text is stored as given, and the printer escapes < and & only on output.
    EXPECT_EQ(printer.Str(), "<answer>a &lt; b &amp; c</answer>\n");
}

} // namespace
