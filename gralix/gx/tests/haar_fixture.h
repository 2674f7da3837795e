// Shared helpers of the cascade tests: temporary cascade directories and files.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

// A temporary cascade directory, removed with its files.
class CascadeDir {
  public:
    CascadeDir() {
        char tmpl[] = "/tmp/haarXXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~CascadeDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    CascadeDir(const CascadeDir&) = delete;
    CascadeDir& operator=(const CascadeDir&) = delete;
    void writeStage(int i, const std::string& text) const {
        std::string dir = path_ + "/" + std::to_string(i);
        mkdir(dir.c_str(), 0700);
        std::ofstream(dir + "/AdaBoostCARTHaarClassifier.txt") << text;
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// A temporary file name with the given suffix; the file is removed with the object.
class TempFile {
  public:
    explicit TempFile(const char* suffix) {
        path_ = "/tmp/haarfileXXXXXX" + std::string(suffix);
        int fd = mkstemps(&path_[0], (int)std::string(suffix).size());
        if (fd >= 0) close(fd);
    }
    ~TempFile() { std::remove(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};
