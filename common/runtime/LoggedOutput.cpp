#include "common/runtime/LoggedOutput.h"

#include "common/runtime/Log.h"

namespace {

// Output without a line end for that long is logged as it is: held it would only grow.
const size_t longest_held_output = 1 << 16;

} // namespace

LoggedOutput::~LoggedOutput() {
    finish();
}

void LoggedOutput::add(const char* data, size_t size) {
    rest.append(data, size);
    const size_t end = rest.rfind('\n');
    if (end != std::string::npos)
        log(end + 1);
    else if (rest.size() > longest_held_output)
        log(rest.size());
}

void LoggedOutput::finish() {
    log(rest.size());
}

void LoggedOutput::log(size_t size) {
    if (size == 0)
        return;
    Log::stream(0, Log::no_newline).write(rest.data(), static_cast<int>(size));
    rest.erase(0, size);
}
