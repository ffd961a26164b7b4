#include "installer/components/ParamInteger.h"

#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/util.h"

namespace {

// The bound a description gives; none when it is empty or not a number, as before bounds were enforced.
bool readBound(const std::string& text, long& bound) {
    if (text.empty())
        return false;
    try {
        bound = util::to_long(text);
        return true;
    } catch (const error&) {
        return false;
    }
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
    long value = 0;
    try {
        value = util::to_long(text);
    } catch (const error&) {
        return false;
    }
    // The empty text stands for no value: there is nothing to bound.
    if (text.empty())
        return true;
    long bound = 0;
    if (readBound(minText, bound) && value < bound) {
        validationDetail = Messages().format("param_integer_too_small", std::to_string(bound));
        return false;
    }
    if (readBound(maxText, bound) && value > bound) {
        validationDetail = Messages().format("param_integer_too_large", std::to_string(bound));
        return false;
    }
    return true;
}
