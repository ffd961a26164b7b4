/*
 * Owns one SystemSpecificConfigurator, holding a DummyConfigurator in place of null. Retiring it
 * means cleanup and then finalize on reset or destruction, or cleanup and then rollback on
 * takeBack. takenBack records an earlier rollback so that neither path finalises that object
 * again; reset clears the flag for the newcomer.
 */
#include "installer/driver/auto_configurator.h"

namespace driver {

auto_configurator::auto_configurator(SystemSpecificConfigurator* configurator, bool cleanup)
    : held(orDummy(configurator)), cleanup(cleanup) {}

auto_configurator::~auto_configurator() {
    if (takenBack)
        return;
    if (cleanup) {
        try {
            held->cleanup();
        } catch (...) {
        }
    }
    try {
        held->finalize();
    } catch (...) {
    }
}

void auto_configurator::reset(SystemSpecificConfigurator* configurator) {
    // Re-setting the held pointer must be a no-op: otherwise a second unique_ptr would own it and
    // the assignment would delete it.
    if (configurator == held.get())
        return;
    // The newcomer is wrapped before the old one is retired, so if cleanup or finalize throws,
    // next deletes the newcomer and the old one stays held.
    std::unique_ptr<SystemSpecificConfigurator> next = orDummy(configurator);
    if (!takenBack) {
        if (cleanup)
            held->cleanup();
        held->finalize();
    }
    held = std::move(next);
    takenBack = false;
}

void auto_configurator::takeBack() {
    if (takenBack)
        return;
    if (cleanup)
        held->cleanup();
    held->rollback();
    takenBack = true;
}

std::unique_ptr<SystemSpecificConfigurator>
auto_configurator::orDummy(SystemSpecificConfigurator* configurator) {
    if (configurator)
        return std::unique_ptr<SystemSpecificConfigurator>(configurator);
    return std::make_unique<DummyConfigurator>();
}

} // namespace driver
