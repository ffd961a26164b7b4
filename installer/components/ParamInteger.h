#pragma once

#include "installer/components/Param.h"

// A whole number. Without bounds any text of digits and signs passes; with a `min` or `max` from the
// description the text must be a number within them, and a rejection names the range.
class ParamInteger : public Param {
public:
    ParamInteger(const std::shared_ptr<AiComponent>& component, const std::string& id,
                 const std::string& minText, const std::string& maxText);

    const char* getType() const override;
    bool validate(const std::string& text) override;

    std::string minText;
    std::string maxText;

private:
    // What a rejected text should have been.
    std::string expectation(bool hasMin, bool hasMax) const;
};
