#pragma once

#include <string>

class Package;

// What the component model asks of the system's package manager: the package it would install
// under a name. The engine's configurators answer it.
class AvailablePackages {
public:
    // The package the package manager would install under that name, or null.
    virtual const Package* getAvailablePackage(const std::string& name) = 0;
    virtual ~AvailablePackages() = default;
};
