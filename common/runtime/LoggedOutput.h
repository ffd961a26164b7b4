#pragma once

#include <cstddef>
#include <string>

// A child's output copied into the log at level 0 (Log::stream::write) in whole lines, whatever pieces
// its pipe gives: the log masks the URL credentials of a line only when it sees the URL whole. What is
// left without a line end is logged by finish(), or by the destructor.
class LoggedOutput {
public:
    LoggedOutput() = default;
    LoggedOutput(const LoggedOutput&) = delete;
    LoggedOutput& operator=(const LoggedOutput&) = delete;
    ~LoggedOutput();

    void add(const char* data, size_t size);
    void finish();

private:
    void log(size_t size);

    std::string rest;
};
