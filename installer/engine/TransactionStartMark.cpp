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
    fd = mkostemp(&pattern[0], O_CLOEXEC);
    if (fd == -1)
        throw error(error::system, 1, 1, 2)
            << "Can not create the temporary file that tells whether packages began to change: "
            << strerror(errno);
    filePath = pattern;
}

TransactionStartMark::~TransactionStartMark() {
    if (removed())
        begun();
    else
        ::unlink(filePath.c_str());
    ::close(fd);
}

bool TransactionStartMark::removed() const {
    // A file of its name made since is not the mark, and a mark linked anywhere else may have been put
    // back: a change is never taken for none.
    struct stat status;
    return ::fstat(fd, &status) != 0 || status.st_nlink != 1 || !pathNamesTheMark();
}

bool TransactionStartMark::pathNamesTheMark() const {
    struct stat mark;
    struct stat named;
    return ::fstat(fd, &mark) == 0 && ::lstat(filePath.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
           named.st_dev == mark.st_dev && named.st_ino == mark.st_ino;
}
