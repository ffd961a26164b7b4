/*
 * Console page for component parameters. It counts the components that have parameters and those
 * whose parameters are valid, picks a mode from the two counts, and offers forward, redefine-all
 * or undefined-only answers to match. The asking itself is done by the nested Asker visitor, which
 * params->accept walks over the parameters. Asker prints a header whenever the owning component
 * changes and, after each component, asks whether to go on or redo it. A redo sets
 * restartRequested, and askParams walks again from restartPoint until no redo is requested.
 */
#include "installer/console/TextDlgOptions.h"

#include "common/runtime/Messages.h"
#include "common/runtime/utf8.h"
#include "installer/components/AiComponent.h"
#include "installer/components/Param.h"
#include "installer/components/ParamBool.h"
#include "installer/components/ParamEnum.h"
#include "installer/components/ParamHidden.h"
#include "installer/components/ParamPassword.h"
#include "installer/components/ParamStatic.h"

#include <iomanip>
#include <iostream>

int TextDlgOptions::run() {
    showPage();
    for (;;) {
        const Choice choice = readChoice(keyHint(), 'F');
        if (isBack(choice))
            return BACK;
        if (choice.letter == 'Q')
            return QUIT;
        if (isForward(choice)) {
            // In modes 1 and 2, forward asks for every parameter; in mode 0, forward goes on
            // without asking.
            if (mode != 0)
                askParams(false);
            return NEXT;
        }
        // R is only accepted when every parameter is already valid, and U only when some but not
        // all are; in other modes these letters fall through to the retry prompt.
        if ((choice.letter == 'R' && mode == 0) || (choice.letter == 'U' && mode == 2)) {
            askParams(choice.letter == 'U');
            return NEXT;
        }
        std::cout << textOf("wizard_prompt_action_retry");
    }
}

// run reads mode through keyHint and its answer checks, so showPage must set it before the first
// prompt.
void TextDlgOptions::showPage() {
    showTitle(textOf("options_page_hdr"));
    const int withParams = params->countComponentsWithParams();
    const int valid = params->countComponentsWithValidParams();
    std::cout << withParams << textOf("options_page_body1");
    if (valid == 0) {
        std::cout << textOf("options_page_body3");
        // Mode 1: no component has valid parameters, so they must be specified.
        mode = 1;
    } else if (withParams == valid) {
        std::cout << textOf("options_page_body4");
        // Mode 0: every component with parameters is valid already.
        mode = 0;
    } else {
        // Mode 2: the message gets the count of components still needing values. For example, 5
        // with parameters and 3 valid shows 2.
        std::cout << Messages().format("options_page_body2", withParams - valid);
        mode = 2;
    }
    std::cout << "\n";
    if (mode == 0)
        showLegend({"wizard_legend_f_forward_skip_params", "wizard_legend_r_redefine_params_all",
                    "wizard_legend_b_back", "wizard_legend_q_quit"},
                   "wizard_prompt_action");
    else if (mode == 1)
        showLegend({"wizard_legend_f_forward_specify_params", "wizard_legend_b_back", "wizard_legend_q_quit"},
                   "wizard_prompt_action");
    else
        showLegend({"wizard_legend_f_forward_specify_params", "wizard_legend_u_specify_undefined_params",
                    "wizard_legend_b_back", "wizard_legend_q_quit"},
                   "wizard_prompt_action");
}

const char* TextDlgOptions::keyHint() const {
    // The letters match the legend that showPage prints for the same mode.
    switch (mode) {
    case 0:
        return "F/r/b/q";
    case 1:
        return "F/b/q";
    case 2:
        return "F/u/b/q";
    default:
        return "b/q";
    }
}

void TextDlgOptions::askParams(bool onlyUndefined) {
    Asker asker(onlyUndefined);
    do {
        // Each pass starts from restartPoint, which visit sets to the first parameter of each
        // component it enters, so a redo repeats from that component on.
        const param_ptr_t start = asker.restartPoint;
        asker.currentComponent.reset();
        asker.restartRequested = false;
        // Clearing currentComponent makes the first component of the new pass print its header
        // again. Numbering restarts too, so a redone third component shows as 1.
        asker.componentCounter = 0;
        params->accept(asker, start, true);
    } while (asker.restartRequested);
}

void TextDlgOptions::Asker::visit(const param_ptr_t& param) {
    // Once a redo is requested, the rest of the pass is skipped. In undefined-only mode, valid
    // parameters are skipped as well.
    if (restartRequested || (onlyUndefined && param->isValid()))
        return;
    // Parameters are grouped by the first component they belong to.
    const std::shared_ptr<AiComponent>& component = param->getComponents().front();
    if (component != currentComponent) {
        // Leaving a component closes it with the go-on-or-redo question before the next one
        // begins.
        if (currentComponent)
            componentDone();
        // On a redo this parameter is not asked. restartPoint still points at the previous
        // component, so askParams restarts there.
        if (restartRequested)
            return;
        ++componentCounter;
        currentComponent = component;
        restartPoint = param;
        std::cout << "\n\n"
                  << componentCounter << ") Component: " << utf8::one_line_text(component->getDescription())
                  << "\n\n";
    }
    askValue(param);
}

// At the end of a walk, the last component still gets its question unless a redo stopped the pass.
void TextDlgOptions::Asker::end() {
    if (!restartRequested)
        componentDone();
}

void TextDlgOptions::Asker::componentDone() {
    // There is nothing to close when no component was entered, for example when every parameter
    // was skipped as valid.
    if (!currentComponent)
        return;
    std::cout << Messages().format("options_page_body5",
                                   utf8::one_line_text(currentComponent->getDescription()))
              << "\n"
              << textOf("wizard_legend_header") << "\n"
              << textOf("wizard_legend_f_forward") << "\n"
              << textOf("wizard_legend_r_redefine_params_one") << "\n\n";
    const char* prompt = "wizard_prompt_action";
    // Loops until F (the default) or R; any other answer switches the prompt to the retry text.
    for (;;) {
        std::cout << textOf(prompt);
        const Choice choice = readChoice("F/r", 'F');
        if (isForward(choice))
            return;
        if (choice.letter == 'R') {
            restartRequested = true;
            return;
        }
        prompt = "wizard_prompt_action_retry";
    }
}

void TextDlgOptions::Asker::askValue(const param_ptr_t& param) {
    const std::string current = param->getValue();
    Param* const setting = param.get();
    // The casts are tried in this order, so a parameter matching more than one of these types is
    // handled by the first match.
    if (dynamic_cast<ParamEnum*>(setting)) {
        std::cout << utf8::one_line_text(param->displayDescription) << "\n";
        askEnum(param, current);
    } else if (dynamic_cast<ParamBool*>(setting)) {
        std::cout << utf8::one_line_text(param->displayDescription) << "\n";
        // Booleans are offered as yes/no: a stored "true" shows as yes, "false" as no, and any
        // other value as it is.
        askText(param, current == "true" ? "yes" : current == "false" ? "no" : current);
    } else if (dynamic_cast<SubParams*>(setting)) {
        // A SubParams entry only prints a heading and sets no value.
        std::cout << "\n --- " << utf8::one_line_text(param->displayDescription) << " ---\n";
    } else if (dynamic_cast<ParamPassword*>(setting)) {
        std::cout << utf8::one_line_text(param->displayDescription) << "\n";
        // Repeats until setValue accepts the password, printing the parameter's error message
        // after each refusal.
        while (!param->setValue(readNewPassword(utf8::one_line_text(param->displayName), current)))
            std::cout << param->getShownErrorMessage() << "\n";
    } else if (dynamic_cast<ParamStatic*>(setting)) {
        const std::string value = param->getDefault();
        std::cout << utf8::one_line_text(param->displayDescription) << "\n"
                  << utf8::one_line_text(param->displayName) << ": " << utf8::one_line_text(value) << "\n";
        // A static parameter is shown and then set to its default without asking.
        param->setValue(value);
    } else if (dynamic_cast<ParamHidden*>(setting)) {
        // A hidden parameter is set silently to its default and returns before the trailing blank
        // line.
        param->setValue(param->getDefault());
        return;
    } else {
        std::cout << utf8::one_line_text(param->displayDescription) << "\n";
        askText(param, current);
    }
    std::cout << "\n";
}

void TextDlgOptions::Asker::askEnum(const param_ptr_t& param, const std::string& current) {
    // The static_cast relies on askValue having matched ParamEnum already.
    const ParamEnum::choices_t& choices = static_cast<ParamEnum*>(param.get())->choiceList;
    const int count = static_cast<int>(choices.size());
    // marked stays -1 when the current value is not among the choice keys.
    int marked = -1;
    for (int i = 0; i < count; ++i) {
        const bool isCurrent = choices[i].first == current;
        if (isCurrent)
            marked = i;
        std::cout << std::setw(2) << i + 1 << ". (" << (isCurrent ? '*' : ' ') << ") "
                  << utf8::one_line_text(choices[i].second) << "\n";
    }
    // For example, 3 choices give the hint "1-3" and a single choice gives "1".
    const std::string hint = count == 1 ? "1" : "1-" + std::to_string(count);
    const char* prompt = "wizard_prompt_number";
    for (;;) {
        std::cout << textOf(prompt);
        const Choice choice = readChoice(hint, 'F');
        int picked = -1;
        if (choice.isNumber && choice.number >= 1 && choice.number <= count)
            picked = choice.number - 1;
        else if (!choice.isNumber && choice.letter == 'F' && count > 0)
            picked = marked < 0 ? 0 : marked;
        if (picked >= 0) {
            // The choice's key (first) is stored, while its second is the text shown.
            param->setValue(choices[picked].first);
            return;
        }
        prompt = "wizard_prompt_number_retry";
    }
}

void TextDlgOptions::Asker::askText(const param_ptr_t& param, const std::string& current) {
    // current is passed to readString with the name, and the question repeats until setValue
    // accepts the answer.
    while (!param->setValue(readString(utf8::one_line_text(param->displayName), current)))
        std::cout << param->getShownErrorMessage() << "\n";
}
