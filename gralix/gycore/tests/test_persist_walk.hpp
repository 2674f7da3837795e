// Reads every node of a storage the way callers do: scalars through each reader, objects of
// registered types through their readers (released again). Shared by the corpus replay test
// and the fuzz target.
#pragma once

#include <string>
#include <vector>

#include "gycore/persistence.hpp"

namespace persist_walk {

// What reading a storage gave: the status and message of the error the parser raised (0 and
// empty when it parsed), the nodes walked, and the messages of the objects whose reader
// refused them, in document order.
struct Outcome {
    int code = 0;
    std::string error;
    int visited = 0;
    std::vector<std::string> objectErrors;
};

inline void walk(const gx::FileNode& node, Outcome& out) {
    out.visited++;
    (void)(int)node;
    (void)(double)node;
    (void)(std::string)node;
    if (node.isUser()) {
        try {
            void* obj = node.readObj();
            node.node->info->release(&obj);
        } catch (const gx::Exception& e) {
            out.objectErrors.push_back(e.err);
        }
    }
    if (node.isSeq() || node.isMap())
        for (gx::FileNodeIterator it = node.begin(); it != node.end(); ++it) walk(*it, out);
}

// Parses text (as a file's content) and walks it.
inline Outcome parseAndWalk(const std::string& text) {
    Outcome out;
    try {
        gx::FileStorage fs(text, gx::FileStorage::READ | gx::FileStorage::MEMORY);
        walk(fs.root(), out);
    } catch (const gx::Exception& e) {
        out.code = e.code;
        out.error = e.err;
    }
    return out;
}

} // namespace persist_walk
