/*
 * Publishes one step to the shared status record, then logs its text at level 0.
 */
#include "common/runtime/ProgressStep.h"

#include "common/runtime/Log.h"
#include "common/runtime/Progress.h"

void reportProgressStep(const std::string& step, const std::string& text) {
    Progress::step(step, text);
    Log::stream(0, true) << text;
}
