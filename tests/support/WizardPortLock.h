#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace testsupport {

// The web wizard's port is fixed: tests that start its server take this lock first, whichever test
// binary, shard or build tree they run in (/run is shared with every sandbox). `flock` on the same file
// serves tests that are not C++.
class WizardPortLock {
public:
    WizardPortLock() : fd(open(MOXEL_WIZARD_PORT_LOCK, O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd >= 0)
            flock(fd, LOCK_EX);
    }
    WizardPortLock(const WizardPortLock&) = delete;
    WizardPortLock& operator=(const WizardPortLock&) = delete;
    ~WizardPortLock() {
        if (fd >= 0)
            close(fd);
    }

private:
    int fd;
};

} // namespace testsupport
