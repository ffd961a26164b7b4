#pragma once

class BuildManager;
class Options;

// The command style, second stage: classifies the selectors against the catalogue and turns the
// command into release selectors and product requests of the record.
class SelectorInterpreter {
public:
    explicit SelectorInterpreter(Options& options) : options(options) {}

    // Ends with the tier defaults and the consistency check.
    void interpret(const BuildManager& catalogue);
    void resolveVersionSelector(const BuildManager& catalogue);

private:
    // The rules of the commands; `tierSelected` tells whether a tier selector was given.
    void applyListRule(const BuildManager& catalogue, bool tierSelected);
    void applyInstallRule(const BuildManager& catalogue);
    void applyUpgradeRule(const BuildManager& catalogue, bool tierSelected);
    void applyUpdateRule(const BuildManager& catalogue, bool tierSelected);
    void applyAddRemoveRule(const BuildManager& catalogue, bool tierSelected);

    Options& options;
};
