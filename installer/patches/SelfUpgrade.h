#pragma once

#include "installer/fetch/Downloader.h"

#include <string>

class BuildManager;
class SourceUrl;

// Switching to another installer version: the one a catalogue file demands, fetched from the
// installation source into a private cache, or a newer one already waiting in that cache.
namespace SelfUpgrade {

// Replaces the process by a newer verified installer from the cache; returns when there is none.
void switch_to_cached_binary();
// Fetches the demanded installer into the cache and checks it.
void download_new_version(const SourceUrl& source);
// The installer's own arguments followed by the wizard's state: source, target, proxy, the releases
// selected in the catalogue (none without one) and the interaction mode, null-terminated. The vector
// stays valid until the next call.
char** get_arguments_with_state(const char* interactionMode, const SourceUrl& source,
                                const std::string& targetDir, const Downloader::Proxy& proxy,
                                BuildManager* catalogue);
// Executes the cached installer with `argv` (argv[0] is replaced), handed over in a file it alone
// inherits: its command line, which every local user may read, shows them with their secrets masked.
// Returns only by ending the process.
[[noreturn]] void do_restart(char** argv);

std::string cache_dir();
std::string default_binary_name();
std::string cached_binary_name();
std::string get_binary_version(const std::string& path);
std::string read_md5sum(const std::string& path);

} // namespace SelfUpgrade
