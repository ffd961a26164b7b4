#pragma once

#include <boost/weak_ptr.hpp>

class Build;

// What loading a build needs of the micro-update layer: reading the patch lists of the build.
class PatchLoader {
public:
    // Reads the patch lists of a loaded build. An expired build is passed over.
    virtual void loadPatches(const boost::weak_ptr<Build>& build) = 0;
    virtual ~PatchLoader() = default;
};
