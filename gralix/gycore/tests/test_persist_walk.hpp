// Reads every node of a storage the way callers do: scalars through each reader, objects of
// registered types through their readers (released again). Shared by the corpus replay test
// and the fuzz target.
#pragma once

#include "gycore/persistence.hpp"

namespace persist_walk {

inline void walk(const gx::FileNode& node, int& visited) {
    visited++;
    (void)(int)node;
    (void)(double)node;
    (void)(std::string)node;
    if (node.isUser()) {
        try {
            void* obj = node.readObj();
            node.node->info->release(&obj);
        } catch (const gx::Exception&) {
        }
    }
    if (node.isSeq() || node.isMap())
        for (gx::FileNodeIterator it = node.begin(); it != node.end(); ++it) walk(*it, visited);
}

// Parses text (as a file's content) and walks it; returns the status of a raised error or 0.
inline int parseAndWalk(const std::string& text, int& visited) {
    try {
        gx::FileStorage fs(text, gx::FileStorage::READ | gx::FileStorage::MEMORY);
        walk(fs.root(), visited);
        return 0;
    } catch (const gx::Exception& e) {
        return e.code;
    }
}

} // namespace persist_walk
