/*
 * Checks a whole-number setting. When a bound text is itself a whole number, the text must be a
 * signed decimal within that bound; otherwise util::to_long decides, and its error counts as a
 * rejection. A rejection's detail names the bounds there are.
 */
#include "installer/components/ParamInteger.h"

#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/util.h"

#include <cerrno>
#include <cstdlib>

namespace {

// A sign and decimal digits, nothing else, within the range of long long.
bool wholeNumber(const std::string& text, long long& number) {
    // Exactly one leading sign is skipped. "+12" starts its digits at 1, while "--3" finds its
    // first non-sign at 2, starts at 0 and fails on "-". The empty text fails on its size.
    const size_t digits = text.find_first_not_of("+-") == 1 ? 1 : 0;
    if (text.size() <= digits || text.find_first_not_of("0123456789", digits) != std::string::npos)
        return false;
    // errno is cleared so that strtoll's ERANGE, for a number beyond long long, is seen as a
    // failure.
    errno = 0;
    number = std::strtoll(text.c_str(), nullptr, 10);
    return errno == 0;
}

} // namespace

ParamInteger::ParamInteger(const std::shared_ptr<AiComponent>& component, const std::string& id,
                           const std::string& minText, const std::string& maxText)
    : Param(component, id), minText(minText), maxText(maxText) {}

const char* ParamInteger::getType() const {
    return "integer";
}

bool ParamInteger::validate(const std::string& text) {
    validationDetail.clear();
    long long min = 0;
    long long max = 0;
    // A bound that is no number is no bound.
    const bool hasMin = wholeNumber(minText, min);
    const bool hasMax = wholeNumber(maxText, max);
    bool accepted = true;
    // The empty text stands for no value: there is nothing to bound.
    if ((hasMin || hasMax) && !text.empty()) {
        long long value = 0;
        accepted = wholeNumber(text, value) && (!hasMin || value >= min) && (!hasMax || value <= max);
    } else {
        try {
            util::to_long(text);
        } catch (const error&) {
            accepted = false;
        }
    }
    if (!accepted)
        validationDetail = expectation(hasMin, hasMax);
    return accepted;
}

// The message depends on which bounds are numbers, not on which check failed.
std::string ParamInteger::expectation(bool hasMin, bool hasMax) const {
    Messages messages;
    if (hasMin && hasMax)
        return messages.format("param_integer_out_of_range", minText, maxText);
    if (hasMin)
        return messages.format("param_integer_below_min", minText);
    if (hasMax)
        return messages.format("param_integer_above_max", maxText);
    return messages.getMessage("param_integer_not_number");
}
