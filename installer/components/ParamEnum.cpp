/*
 * Accepts a text only when it equals a choice id exactly. A rejection fills the detail with every
 * id, joined by commas, through the param_enum_choices message.
 */
#include "installer/components/ParamEnum.h"

#include "common/runtime/Messages.h"

const char* ParamEnum::getType() const {
    return "enum";
}

bool ParamEnum::validate(const std::string& text) {
    validationDetail.clear();
    std::string ids;
    for (const auto& choice : choiceList) {
        if (choice.first == text)
            return true;
        ids += (ids.empty() ? "" : ", ") + choice.first;
    }
    // A rejected value says which would do.
    validationDetail = Messages().format("param_enum_choices", ids);
    return false;
}

void ParamEnum::setChoices(const choices_t& choices) {
    choiceList = choices;
}
