/*
 * Writes a tracer's debug-level entry and exit lines; the destructor reports an exception leaving
 * the scope when more exceptions are in flight than at construction.
 */
#include "common/packages/FunctionTracer.h"

#include "common/runtime/Log.h"

namespace {

constexpr int debugLevel = 3;

} // namespace

// Delegates to the template constructor, so the text is copied into a string only while debug
// lines are logged.
FunctionTracer::FunctionTracer(const char* text) : FunctionTracer([text] { return std::string(text); }) {}

FunctionTracer::~FunctionTracer() {
    if (!tracing)
        return;
    // Only an exception thrown after construction counts, not one already unwinding the caller.
    if (std::uncaught_exceptions() > uncaught)
        Log::stream(debugLevel, true) << "DEBUG: function exception [" << text << "]";
    else
        Log::stream(debugLevel, true) << "DEBUG: function return [" << text << "]";
}

bool FunctionTracer::debugLogged() {
    return Log::takes(debugLevel);
}

void FunctionTracer::logEntry() const {
    Log::stream(debugLevel, true) << "DEBUG: function entry [" << text << "]";
}
