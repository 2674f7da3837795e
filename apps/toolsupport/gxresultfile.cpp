/*
 * Chooses where a tool writes its output and puts the finished output in place. The constructor
 * resolves links, then sorts the destination by kind: it refuses it, hands it out directly, or
 * creates a temporary file beside it. A refusal leaves path_ empty and error_ filled, which is
 * what ready() and commit() go by. The caller writes to path() and then calls commit(); if it
 * never does, the destructor deletes the temporary file and the old target stays as it was.
 */
#include "gxresultfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The process's file creation mask, read once before main while no other thread runs.
const mode_t kUmask = []() {
    // umask() can only report the mask by replacing it, so the second call puts the old value back
    // at once.
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}();

std::string systemError() {
    return std::strerror(errno);
}

// The file a symbolic link leads to; the path itself when it is no link or leads nowhere.
std::string followLink(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::vector<char> resolved(PATH_MAX);
    return realpath(path.c_str(), resolved.data()) ? std::string(resolved.data()) : path;
}

// "<folder>/.<stem>-XXXXXX<extensions>" for "<folder>/<stem><extensions>".
std::string temporaryPattern(const std::string& path, size_t* suffix) {
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    // The search starts after the name's first character, so a leading dot belongs to the stem:
    // ".profile" has no extension, while "s.xml.gz" splits into "s" and ".xml.gz" with a suffix of
    // 7.
    const size_t dot = path.find('.', start + 1);
    const size_t end = dot == std::string::npos ? path.size() : dot;
    *suffix = path.size() - end;
    return path.substr(0, start) + "." + path.substr(start, end - start) + "-XXXXXX" +
           path.substr(end);
}

} // namespace

GxResultFile::GxResultFile(const std::string& target)
    : target_(target), destination_(followLink(target)) {
    struct stat st;
    const bool exists = stat(destination_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        error_ = target + " is a folder";
    } else if (exists && S_ISFIFO(st.st_mode)) {
        // With O_NONBLOCK, opening a FIFO for writing fails with ENXIO when nobody reads it; a
        // plain open would wait for a reader.
        hold_ = open(destination_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (hold_ >= 0)
            path_ = destination_;
        else if (errno == ENXIO)
            error_ = target + " is a FIFO that no process reads";
        else
            error_ = target + ": " + systemError();
    } else if (exists && !S_ISREG(st.st_mode)) {
        path_ = destination_;
    } else if (exists && access(destination_.c_str(), W_OK) != 0) {
        // a file its owner keeps from being written is not replaced either
        error_ = target + " is not writable: " + systemError();
    } else {
        size_t suffix = 0;
        std::string name = temporaryPattern(destination_, &suffix);
        // mkstemps fills in the six X's inside name itself and needs the suffix length to find
        // them.
        const int fd = mkstemps(&name[0], (int)suffix);
        if (fd < 0) {
            error_ = "cannot create a file beside " + target + ": " + systemError();
            return;
        }
        // mkstemps creates the file with mode 0600, so the mode is set explicitly: the earlier
        // file's bits, or for a new file what the mask leaves, 0644 under a mask of 022.
        const mode_t mode = exists ? st.st_mode & 07777 : 0666 & ~kUmask;
        if (fchmod(fd, mode) != 0) {
            error_ = "cannot set the permissions of a file beside " + target + ": " + systemError();
            unlink(name.c_str());
        } else {
            path_ = name;
            temporary_ = true;
        }
        close(fd);
    }
}

GxResultFile::~GxResultFile() {
    if (temporary_) unlink(path_.c_str());
    if (hold_ >= 0) close(hold_);
}

bool GxResultFile::commit() {
    if (!ready()) return false;
    if (!temporary_) return true;
    // Cleared before the rename because afterwards the temporary name is no longer this object's
    // to delete; the failure path below unlinks it itself.
    temporary_ = false;
    if (rename(path_.c_str(), destination_.c_str()) == 0) return true;
    error_ = "cannot move " + path_ + " onto " + target_ + ": " + systemError();
    unlink(path_.c_str());
    return false;
}
