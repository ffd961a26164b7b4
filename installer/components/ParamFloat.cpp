/*
 * Checks a decimal setting in two steps. The text must first match the decimal-literal pattern,
 * and the number read from it must then lie within the bounds. Each bound is read from its own
 * text in the same way.
 */
#include "installer/components/ParamFloat.h"

#include "common/runtime/Messages.h"
#include "common/runtime/Regexp.h"

#include <locale>
#include <sstream>

namespace {

// What a stream reads from the start of the text; 0 when it reads nothing.
float leadingNumber(const std::string& text) {
    std::istringstream in(text);
    // The classic locale keeps "." as the decimal point, whatever the user's locale is.
    in.imbue(std::locale::classic());
    float value = 0;
    in >> value;
    return value;
}

} // namespace

ParamFloat::ParamFloat(const std::shared_ptr<AiComponent>& component, const std::string& id,
                       const std::string& minText, const std::string& maxText)
    : Param(component, id), minText(minText), maxText(maxText) {}

const char* ParamFloat::getType() const {
    return "float";
}

bool ParamFloat::validate(const std::string& text) {
    validationDetail.clear();
    if (isAcceptable(text))
        return true;
    Messages messages;
    // The message depends on which bounds exist, not on which check failed. With both bounds, a
    // text that is no number also gets the range message.
    if (!minText.empty() && !maxText.empty())
        validationDetail = messages.format("param_float_out_of_range", minText, maxText);
    else if (!minText.empty())
        validationDetail = messages.format("param_float_below_min", minText);
    else if (!maxText.empty())
        validationDetail = messages.format("param_float_above_max", maxText);
    else
        validationDetail = messages.getMessage("param_float_not_number");
    return false;
}

bool ParamFloat::isAcceptable(const std::string& text) const {
    if (!Regexp("[-+]?(\\d+(\\.\\d*)?|\\d*\\.\\d+)([eE][-+]?\\d+)?", false).match(text.c_str()))
        return false;
    const float value = leadingNumber(text);
    if (!minText.empty() && leadingNumber(minText) > value)
        return false;
    if (!maxText.empty() && value > leadingNumber(maxText))
        return false;
    return true;
}
