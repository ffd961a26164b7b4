/*
 * Builds the installer's exception. Text is streamed onto the last line of a deque, and further
 * lines are pushed at either end. Each of the four classification numbers is filled only while it
 * is still 0, so the first nonzero value set for it stays. getText prints the lines in reverse
 * order, and getReport adds catalogue advice chosen by system state, repeat and support, except
 * for a user error.
 */
#include "common/runtime/error.h"

#include "common/runtime/Messages.h"
#include "common/runtime/ProgramInfo.h"

error::error() : error(0, 0, 0, 0) {}

// lines starts with one empty line, so operator<< always has a back() to append to.
error::error(int e_class, int repeat, int system_state, int support)
    : lines(1), e_class(e_class), repeat(repeat), system_state(system_state), support(support) {}

error& error::operator<<(const std::string& text) {
    lines.back() += text;
    return *this;
}

error& error::operator<<(const char* text) {
    return *this << std::string(text);
}

error& error::operator<<(int value) {
    return *this << std::to_string(value);
}

error& error::operator<<(char value) {
    return *this << std::string(1, value);
}

error& error::addLine(int e_class, int repeat, int system_state, int support) {
    lines.emplace_back();
    classifyUnset(e_class, repeat, system_state, support);
    return *this;
}

error& error::prependLine(int e_class, int repeat, int system_state, int support) {
    lines.emplace_front();
    classifyUnset(e_class, repeat, system_state, support);
    return *this;
}

error& error::prependLine(int e_class, int repeat, int system_state, int support, const std::string& text) {
    prependLine(e_class, repeat, system_state, support);
    lines.front() = text;
    return *this;
}

// Example: error(0,0,0,0) then addLine(4,1,0,3) gives class 4, repeat 1 and support 3, while
// system_state stays 0 and a later call may still set it.
void error::classifyUnset(int e_class, int repeat, int system_state, int support) {
    auto set_if_unset = [](int& field, int value) {
        if (field == 0)
            field = value;
    };
    set_if_unset(this->e_class, e_class);
    set_if_unset(this->repeat, repeat);
    set_if_unset(this->system_state, system_state);
    set_if_unset(this->support, support);
}

error& error::setNothingChanged() {
    if (e_class == user)
        return *this;
    repeat = 1;
    system_state = 0;
    support = 3;
    return *this;
}

error& error::setFlag(int flag) {
    flags.insert(flag);
    return *this;
}

bool error::hasFlag(int flag) const {
    return flags.count(flag) != 0;
}

std::string error::getText() const {
    std::string text;
    // Reversed: a line from addLine is printed before those it follows, and one from prependLine
    // comes last.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        text += *line + "\n";
    return text;
}

error& error::setSupport(int support) {
    this->support = support;
    return *this;
}

std::string error::getReport() const {
    std::string report = getText();
    if (e_class == user)
        return report;

    // Indexed by the number minus one: system_state 2 picks "error_sys_unsure"; values outside
    // 1..3, 0 among them, add nothing.
    static const char* const state_keys[] = {"error_sys_stable", "error_sys_unsure", "error_sys_broken"};
    static const char* const support_keys[] = {"error_supp_none", "error_supp_maybe", "error_supp_need"};
    Messages messages;
    // The text already ends its line.
    if (system_state >= 1 && system_state <= 3)
        report += messages.getMessage(state_keys[system_state - 1]);
    // Only repeat 2 adds the advice to try again.
    if (repeat == 2)
        report += "\n" + messages.getMessage("error_rep_again");
    if (support >= 1 && support <= 3)
        report += "\n" + messages.getMessage(support_keys[support - 1]);
    return report;
}

std::string error::getClassName() const {
    static const char* const names[] = {"repository", "user",         "internal",
                                        "system",     "dependencies", "packages"};
    // A class outside 1..6, such as an unset 0, gives the fixed text.
    if (e_class >= 1 && e_class <= 6)
        return names[e_class - 1];
    return "e_class broken";
}

error internal_error(const std::string& unit, int line) {
    error e(error::internal, 1, 1, 3);
    e << "An internal error occured in Moxel Installer " << program_info::version << ", revision "
      << program_info::revision << ", " << unit << ", line " << line << ".";
    return e;
}
