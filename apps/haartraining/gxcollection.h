// The collection file: entries of an image name, an object count and that many rectangles
// (x y width height), separated by white space; names are relative to the file's folder.
#pragma once

#include <cstdio>
#include <string>

#include "gycore/types.h"

// Longest full image path (folder part and name) the readers accept.
#define GX_COLLECTION_PATH_MAX 511

// Folder part of a collection path: up to its last "\", or without one its last "/";
// empty with neither.
std::string igxCollectionFolder(const std::string& path);

// True when a name stays inside the collection's folder: not absolute, no ".." component.
bool igxCollectionNameIsLocal(const std::string& name);

// A name that stays inside the collection's folder: a local name itself, any other with
// its separators and drive colon turned into "_".
std::string igxCollectionLocalName(const std::string& name);

// Reads entries and rectangles from an open collection file.
class GxCollectionReader {
  public:
    explicit GxCollectionReader(FILE* file) : file_(file) {}
    // The next entry's head: false when a name and a count do not both read, or the name
    // would make a path longer than GX_COLLECTION_PATH_MAX with the folder.
    bool readHead(const std::string& folder, std::string& name, int& count);
    // The next rectangle: false when four integers do not read.
    bool readRect(GxRect& rect);
    // True once readHead found nothing but white space before the end of the file.
    bool ended() const { return ended_; }

  private:
    FILE* file_;
    bool ended_ = false;
};
