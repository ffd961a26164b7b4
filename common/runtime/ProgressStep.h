#pragma once

#include <string>

// Advances the shared status record by one named step and writes the text to the log at level 0.
void reportProgressStep(const std::string& step, const std::string& text);
