/*
 * Splits collection paths into a folder and a name, decides whether a name stays within that
 * folder, and reads the file's entries in turn: readHead first, then readRect once per object it
 * announced, as both move the same stream.
 */
#include "gxcollection.h"

#include <cstring>

std::string igxCollectionFolder(const std::string& path) {
    size_t cut = path.find_last_of('\\');
    if (cut == std::string::npos) cut = path.find_last_of('/');
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

bool igxCollectionNameIsLocal(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
    if (name.size() > 1 && name[1] == ':') return false; // a drive letter
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        // Compares whole components only: "a/../b" is refused, "a..b/c" passes.
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

std::string igxCollectionLocalName(const std::string& name) {
    if (igxCollectionNameIsLocal(name)) return name;
    std::string flat = name;
    for (char& c : flat)
        if (c == '/' || c == '\\' || c == ':') c = '_';
    return flat;
}

bool GxCollectionReader::readHead(const std::string& folder, std::string& name, int& count) {
    char buf[GX_COLLECTION_PATH_MAX + 2];
    // Reads up to one character more than the limit, so an overlong name fails the length test
    // below instead of passing cut short.
    int got = fscanf(file_, "%512s %d", buf, &count);
    // EOF means nothing was read; a name without a count gives 1 and is no clean end.
    ended_ = got == EOF;
    if (got != 2) return false;
    name = buf;
    return folder.size() + name.size() <= GX_COLLECTION_PATH_MAX;
}

bool GxCollectionReader::readRect(GxRect& rect) {
    return fscanf(file_, "%d %d %d %d", &rect.x, &rect.y, &rect.width, &rect.height) == 4;
}
