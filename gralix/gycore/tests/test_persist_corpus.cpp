// Replays the corpus of damaged storages and a sweep of damaged copies of valid ones: each
// must read or raise the parse error, never crash (run it under the sanitizer build).
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <sstream>

#include "test_persist_walk.hpp"

namespace {

const std::string kCorpus = std::string(GRALIX_TEST_SOURCE_DIR) + "/data/persistence/corpus/";

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> corpusFiles() {
    std::vector<std::string> names;
    if (DIR* d = opendir(kCorpus.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PersistCorpus, DamagedFilesRaiseParseErrors) {
    std::vector<std::string> names = corpusFiles();
    ASSERT_GE(names.size(), 40u);
    int valid = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::string text = readFile(kCorpus + name);
        int visited = 0;
        int code = persist_walk::parseAndWalk(text, visited);
        EXPECT_TRUE(code == 0 || code == GX_ERR_PARSE_ERROR) << code;
        if (name.rfind("valid_", 0) == 0) {
            EXPECT_EQ(code, 0);
            EXPECT_GT(visited, 50);
            valid++;
        }
        // The same file opened by name (a text in memory ends at a NUL; a file holding
        // one is refused).
        bool has_nul = text.find('\0') != std::string::npos;
        try {
            gx::FileStorage fs(kCorpus + name, gx::FileStorage::READ);
            EXPECT_TRUE(code == 0 && !has_nul);
        } catch (const gx::Exception& e) {
            EXPECT_TRUE(e.code == code || has_nul);
            EXPECT_EQ(e.code, GX_ERR_PARSE_ERROR);
            EXPECT_NE(e.err.find(name + "("), std::string::npos) << e.err;
        }
    }
    EXPECT_EQ(valid, 2);
}

// Every prefix of the valid documents, and every byte replaced by characters that matter
// to the parsers.
TEST(PersistCorpus, MutationSweep) {
    const char replacements[] = {'<', '"', '[', '{', ':', ',', '-', '\n', '\t', '&'};
    for (const char* file : {"valid_document.xml", "valid_document.yml"}) {
        SCOPED_TRACE(file);
        std::string text = readFile(kCorpus + file);
        ASSERT_FALSE(text.empty());
        int visited = 0, failures = 0;
        for (size_t n = 0; n < text.size(); n++) {
            int code = persist_walk::parseAndWalk(text.substr(0, n), visited);
            EXPECT_TRUE(code == 0 || code == GX_ERR_PARSE_ERROR) << "prefix " << n;
            failures += code != 0;
        }
        for (size_t i = 0; i < text.size(); i++)
            for (char c : replacements) {
                std::string damaged = text;
                damaged[i] = c;
                int code = persist_walk::parseAndWalk(damaged, visited);
                EXPECT_TRUE(code == 0 || code == GX_ERR_PARSE_ERROR)
                    << "byte " << i << " " << (int)c;
            }
        EXPECT_GT(failures, (int)text.size() / 2);
    }
}

} // namespace
