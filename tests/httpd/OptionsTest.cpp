// Options from the argument vector and a configuration file, the usage text and fatal start-up errors.

#include "tests/httpd/HttpdTestSupport.h"
#include "tests/support/TempDir.h"

#include <cstdio>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace httpdtest;

namespace {

// Copies the arguments into static storage, so the strings and the null-terminated pointer array
// outlive this call. Each call replaces the previous set, so only the latest context's arguments
// stay alive.
httpd_context* init(std::vector<std::string> args) {
    static std::vector<std::string> storage;
    static std::vector<char*> argv;
    storage = args;
    argv.clear();
    // &arg[0] gives a writable char* into each stored string. storage is not resized after this
    // point, so these pointers stay valid until the next call.
    for (std::string& arg : storage)
        argv.push_back(&arg[0]);
    // As in main(), the vector ends with a null pointer, while argc counts only the real
    // arguments.
    argv.push_back(nullptr);
    return httpd_init(static_cast<int>(storage.size()), argv.data());
}

TEST(OptionsTest, DefaultsAreSafe) {
    // An empty -ports value yields no list items (see the empty case of next_list_item below), so
    // the context is built without needing a free port.
    httpd_context* ctx = init({"prog", "-ports", ""});
    // Options that were never set stay null rather than empty strings. The cipher list and the
    // thread count have built-in values.
    EXPECT_EQ(ctx->options[OPT_ROOT], nullptr);
    EXPECT_EQ(ctx->options[OPT_DIR_LIST], nullptr);
    EXPECT_EQ(ctx->options[OPT_CGI_EXT], nullptr);
    EXPECT_EQ(ctx->options[OPT_SSI_EXT], nullptr);
    EXPECT_STREQ(ctx->options[OPT_SSL_CIPHERS], TLS12_CIPHERS);
    EXPECT_STREQ(ctx->options[OPT_THREADS], "1");
    httpd_fini(ctx);
}

TEST(OptionsTest, NoConfigurationFileUnlessNamed) {
    testsupport::TempDir dir;
    // A configuration file sits both in the working directory and beside argv[0]. It must still be
    // ignored, because no file is named on the command line.
    testsupport::writeFile(dir.file("tarvik.conf"), "root /etc\n");
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    httpd_context* ctx = init({(dir.path() + "/prog").c_str(), "-ports", ""});
    EXPECT_EQ(ctx->options[OPT_ROOT], nullptr);
    httpd_fini(ctx);
    // The process returns to the saved directory before dir is destroyed, so it never stays inside
    // a removed directory.
    ASSERT_EQ(chdir(cwd), 0);
}

TEST(OptionsTest, NamedConfigurationFileIsOverriddenByArguments) {
    testsupport::TempDir dir;
    // The file mixes a comment line, a blank line, a trailing # comment and a run of blanks before
    // a value.
    testsupport::writeFile(dir.file("my.conf"),
                           "# comment\n\nports 0 # web\nroot /srv/a\nindex_files   a.html\n");
    httpd_context* ctx = init({"prog", "-root", "/srv/b", dir.file("my.conf")});
    // The trailing comment is cut off but the blank before it stays, which gives "0 ". The run of
    // blanks after index_files is skipped.
    EXPECT_STREQ(ctx->options[OPT_PORTS], "0 ");
    // The command-line -root wins over the file's root, even though the file name comes after it
    // in argv.
    EXPECT_STREQ(ctx->options[OPT_ROOT], "/srv/b");
    EXPECT_STREQ(ctx->options[OPT_INDEX_FILES], "a.html");
    httpd_fini(ctx);
}

TEST(OptionsTest, BadArgumentsAndFilesAreFatal) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("bad.conf"), "root /x\nports\n");
    testsupport::writeFile(dir.file("unknown.conf"), "colour blue\n");
    // An option flag with nothing after it prints the usage text and exits with status 1.
    EXPECT_EXIT(init({"prog", "-ports"}), ::testing::ExitedWithCode(1),
                "usage: prog \\[options\\] \\[config_file\\]");
    // A second positional configuration file is refused. The pattern matches the version banner in
    // the error output.
    EXPECT_EXIT(init({"prog", "a.conf", "b.conf"}), ::testing::ExitedWithCode(1), "TARVIK version 1.41");
    EXPECT_EXIT(init({"prog", "-ports", "", dir.file("bad.conf")}), ::testing::ExitedWithCode(1),
                "line 2 in .*bad.conf is invalid");
    EXPECT_EXIT(init({"prog", dir.file("unknown.conf")}), ::testing::ExitedWithCode(1),
                "no such option: \\[colour\\]");
    EXPECT_EXIT(init({"prog", dir.file("missing.conf")}), ::testing::ExitedWithCode(1),
                "cannot open config file .*missing.conf: No such file");
    EXPECT_EXIT(init({"prog", "-ports", "", "-uid", "no-such-user-here"}), ::testing::ExitedWithCode(1),
                "set_uid: unknown user \\[no-such-user-here\\]");
    EXPECT_EXIT(init({"prog", "-ports", "", "-error_log", "/nonexistent/dir/e.log"}),
                ::testing::ExitedWithCode(1), "cannot open log file /nonexistent/dir/e.log");
    // The s suffix makes the second port a TLS listener. Without -ssl_cert, start-up fails.
    EXPECT_EXIT(init({"prog", "-ports", "0,0s"}), ::testing::ExitedWithCode(1),
                "cannot add SSL socket, please specify certificate file");
}

// Prints a marker line on stderr, so the death test can tell whether exit handlers ran.
void announceExitHandler() {
    fputs("the program's exit handler ran\n", stderr);
}

// A server forked from the installer must not run the installer's exit handlers when it stops.
TEST(OptionsTest, FatalErrorEndsTheProcessWithoutItsExitHandlers) {
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("unknown.conf"), "colour blue\n");
    // The handler is registered inside the death-test child. The fatal option error must end that
    // child with status 1 without running atexit handlers, so the marker line must be absent.
    EXPECT_EXIT(
        {
            std::atexit(announceExitHandler);
            init({"prog", dir.file("unknown.conf")});
        },
        ::testing::ExitedWithCode(1),
        ::testing::AllOf(::testing::HasSubstr("no such option: [colour]"),
                         ::testing::Not(::testing::HasSubstr("exit handler ran"))));
}

TEST(OptionsTest, UsageListsEveryOptionWithItsDefault) {
    // Checks three consecutive usage lines: the -A helper line, an option without a default, and
    // an option whose default is shown in parentheses. The parentheses are escaped because the
    // expected text is a regular expression.
    EXPECT_EXIT(
        print_usage("prog"), ::testing::ExitedWithCode(1),
        "  -A <htpasswd_file> <realm> <user> <passwd>\n  -root\t\tWeb root directory\n  -index_files\tIndex "
        "files \\(default: index.html,index.htm,index.php,index.cgi\\)\n");
}

TEST(OptionsTest, TruthWordsAreExact) {
    // Only these exact spellings count as true. A change of case, a leading blank, an empty string
    // and null all count as false.
    for (const char* word : {"1", "yes", "true", "jawohl"})
        EXPECT_TRUE(is_true_word(word)) << word;
    for (const char* word : {"Yes", "TRUE", "0", "no", "", " yes"})
        EXPECT_FALSE(is_true_word(word)) << word;
    EXPECT_FALSE(is_true_word(nullptr));
}

TEST(OptionsTest, ListItemsSplitAtBlanksAndCommas) {
    // Blanks and commas separate items, and runs of them collapse, as in "a,b  c,,d". A value that
    // starts with a blank or a comma yields no items at all. The s suffix stays part of the port
    // item.
    struct {
        const char* value;
        std::vector<std::string> items;
    } cases[] = {
        {"a,b  c,,d", {"a", "b", "c", "d"}}, {" a,b", {}}, {",a", {}}, {"8080s", {"8080s"}}, {"", {}}};
    for (const auto& c : cases) {
        std::vector<std::string> items;
        const char* list = c.value;
        // item is a pointer and a length, so it is copied into a std::string before the next call
        // moves list on.
        httpd_vec item;
        while (next_list_item(&list, &item))
            items.emplace_back(item.ptr, item.len);
        EXPECT_EQ(items, c.items) << c.value;
    }
}

TEST(OptionsTest, PortsSetterReplacesListeners) {
    // Two entries in the port list give two listeners. Setting ports at run time replaces the list
    // rather than adding to it, so the count goes from 2 to 1.
    TestServer server({"-ports", "0,0"});
    int count = 0;
    LIST_FOREACH(&server.ctx->listeners, entry, next)++ count;
    EXPECT_EQ(count, 2);
    httpd_set_option(server.ctx, "ports", "0");
    count = 0;
    LIST_FOREACH(&server.ctx->listeners, entry, next)++ count;
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(server.ctx->options[OPT_PORTS], "0");
}

TEST(OptionsTest, WorkerThreadsServeConnections) {
    // Six sequential connections to three workers each get a 404 for the unregistered /x, so
    // requests keep being served across workers.
    TestServer server({"-threads", "3"});
    server.start();
    for (int i = 0; i < 6; ++i) {
        Client client(server.port());
        client.send("GET /x HTTP/1.0\r\n\r\n");
        std::vector<Reply> replies = client.replies(1);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].status(), 404);
    }
}

} // namespace
