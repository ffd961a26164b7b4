/*
 * Builds a patch step's progress text: the keyed message, the total-progress message, then the
 * subject flattened to one line with each '%' doubled.
 */
#include "installer/patches/MUEntity.h"

#include "common/runtime/Messages.h"
#include "common/runtime/utf8.h"

MUEntity::~MUEntity() = default;

std::string MUEntity::stepText(const char* key, const std::string& subject) {
    std::string escaped;
    for (char c : utf8::one_line_text(subject)) {
        escaped += c;
        if (c == '%')
            escaped += '%';
    }
    Messages messages;
    return messages.getMessage(key) + messages.getMessage("mu_total_progress") + escaped;
}
