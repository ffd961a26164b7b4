#pragma once

#include <exception>
#include <string>

// Logs the entry and the exit of one resolver operation at debug level; the exit line tells
// whether an exception is leaving the operation.
class FunctionTracer {
public:
    explicit FunctionTracer(const char* text);
    // `describe` gives the text; it is called only while debug lines are logged.
    template <class Describe>
    explicit FunctionTracer(Describe describe)
        : tracing(debugLogged()), uncaught(std::uncaught_exceptions()) {
        if (!tracing)
            return;
        text = describe();
        logEntry();
    }
    FunctionTracer(const FunctionTracer&) = delete;
    FunctionTracer& operator=(const FunctionTracer&) = delete;
    ~FunctionTracer();

private:
    static bool debugLogged();
    void logEntry() const;

    std::string text;
    bool tracing;
    int uncaught;
};
