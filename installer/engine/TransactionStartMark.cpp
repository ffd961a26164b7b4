#include "installer/engine/TransactionStartMark.h"

#include "common/runtime/error.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

TransactionStartMark::TransactionStartMark(std::function<void()> begun) : begun(std::move(begun)) {
    std::string pattern = "/tmp/moxel-transaction-mark.XXXXXX";
    const int fd = mkostemp(&pattern[0], O_CLOEXEC);
    if (fd == -1)
        throw error(error::system, 1, 1, 2)
            << "Can not create the temporary file that tells whether packages began to change: "
            << strerror(errno);
    ::close(fd);
    filePath = pattern;
}

TransactionStartMark::~TransactionStartMark() {
    if (removed())
        begun();
    else
        unlink(filePath.c_str());
}

bool TransactionStartMark::removed() const {
    // Anything but the file seen there counts as gone: a change is never taken for none.
    struct stat status;
    return ::lstat(filePath.c_str(), &status) != 0 || !S_ISREG(status.st_mode);
}
