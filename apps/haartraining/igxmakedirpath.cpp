// Creation of the folders of a file path.
#include <sys/stat.h>

#include <string>

#include "gxrectsmith.h"

int igxMakeDirPath(const char* path) {
    std::string p(path);
    for (char& c : p)
        if (c == '\\') c = '/';
    size_t start = 0;
    for (size_t sep; (sep = p.find('/', start)) != std::string::npos; start = sep + 1) {
        if (sep == start || p[sep - 1] == ':') continue; // empty component or a drive
        std::string folder = p.substr(0, sep);
        struct stat st;
        if (stat(folder.c_str(), &st) == 0) continue;
        if (mkdir(folder.c_str(), 0777) != 0) return 0;
    }
    return 1;
}
