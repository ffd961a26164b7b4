#pragma once

#include <string>
#include <vector>

// An installer that launches another one, or restarts as a newer one, hands over the proxy password and
// the component settings in its environment, which only root may read, and not on the command line,
// which every local user may.
class HandedOverArguments {
public:
    // The arguments without the proxy password and the settings, which go into this process's
    // environment; nothing already there is cleared.
    static std::vector<std::string> handOver(const std::vector<std::string>& arguments);
    // Clears what handOver put into the environment, once the launched process has it.
    static void withdraw();
    // This process's command line with the settings handed over to it put back at its end; takes them
    // out of the environment. The pointers stay valid until the next call.
    static char** takeBack(int& argc, char** argv);

    // One string for the environment, and back; decode throws on a string encode did not make.
    static std::string encode(const std::vector<std::string>& arguments);
    static std::vector<std::string> decode(const std::string& text);
};
