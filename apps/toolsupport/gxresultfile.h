// A result file of a tool: written to a temporary file beside its target and renamed into
// place once complete, so that a failed run leaves an earlier file as it was.
#pragma once

#include <string>

class GxResultFile {
  public:
    // Prepares the writing of target (its folder must exist). A regular or new target gets a
    // temporary file in the same folder whose name keeps the target's extensions, so that a
    // writer choosing its format by the name picks the same one. A target that exists and is
    // not a regular file (a device, a FIFO that a process reads) is written in place; a folder,
    // a FIFO without a reader and a file that may not be written are refused. A symbolic link
    // is followed.
    explicit GxResultFile(const std::string& target);
    // Removes the temporary file unless commit() moved it into place.
    ~GxResultFile();
    GxResultFile(const GxResultFile&) = delete;
    GxResultFile& operator=(const GxResultFile&) = delete;

    // False when the target cannot be written; error() tells why.
    bool ready() const { return !path_.empty(); }
    // The file to write: the temporary file, or the target itself when written in place.
    const std::string& path() const { return path_; }
    const std::string& target() const { return target_; }
    const std::string& error() const { return error_; }
    // What a message names when the target cannot be written: error() (which names the
    // target) when there is one, else the target.
    const std::string& failure() const { return error_.empty() ? target_ : error_; }
    // Moves the written file onto the target; false (error() tells why) when that fails, and
    // the temporary file is removed.
    bool commit();

  private:
    std::string target_, destination_, path_, error_; // destination_: target, links followed
    bool temporary_ = false;
    int hold_ = -1; // a FIFO kept open for writing, so its reader waits for the writer
};
