/*
 * Keeps a file restorable across runs: presave copies it once to path + suffix, commit deletes
 * that copy, and rollback moves it back or deletes a file that had none.
 */
#include "installer/engine/LastingFileBackup.h"

#include "common/runtime/fileops.h"

const char* const LastingFileBackup::suffix = ".ai_back";

LastingFileBackup::LastingFileBackup(const std::string& path) : filePath(path), backupPath(path + suffix) {}

void LastingFileBackup::presave() {
    if (presaved)
        return;
    if (fileops::exists(filePath) && !fileops::exists(backupPath))
        fileops::copy_file(filePath, backupPath);
    presaved = true;
}

void LastingFileBackup::commit() {
    if (fileops::exists(backupPath))
        fileops::remove(backupPath);
}

void LastingFileBackup::rollback() {
    if (!presaved)
        return;
    if (fileops::exists(backupPath))
        fileops::rename(backupPath, filePath);
    else
        fileops::remove(filePath);
}
