// The configuration storage: reading, writing and bad input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "gyts/tsconfig.h"

// Top-level keys are sections and the keys below them hold the values. The kind follows from the
// text: 42 is an integer, 2.5 a real, and 8u a string because it is not a number as a whole.
TEST(GxTsConfig, ReadsSectionsScalarsAndSequences) {
    GxTsStorage fs;
    std::string error;
    ASSERT_TRUE(fs.parse("%YAML:1.0\n# defaults\narithm-mul:\n  test_case_count: 42\n"
                         "  scale: [ \"scale==1\", \"scale!=1\" ]\n  ratio: 2.5\n"
                         "cvt-scale:\n  scale: [ 0, 1 ]\n  dst_depth: 8u\n",
                         "cfg", &error))
        << error;
    const GxTsNode* n = fs.find("arithm-mul", "test_case_count");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->kind, GxTsNode::INT);
    EXPECT_EQ(n->i, 42);
    n = fs.find("arithm-mul", "scale");
    ASSERT_TRUE(n);
    ASSERT_EQ(n->kind, GxTsNode::SEQ);
    // The size is asserted before indexing, since seq[1] on a shorter sequence would be undefined
    // behaviour.
    ASSERT_EQ(n->seq.size(), 2u);
    EXPECT_EQ(n->seq[1].str, "scale!=1");
    n = fs.find("arithm-mul", "ratio");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->kind, GxTsNode::REAL);
    EXPECT_EQ(n->real, 2.5);
    n = fs.find("cvt-scale", "dst_depth");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->kind, GxTsNode::STRING);
    EXPECT_EQ(n->str, "8u");
    EXPECT_EQ(fs.find("cvt-scale", "scale")->seq[1].i, 1);
    // A missing key and a missing section both give a null pointer, so callers need a single
    // check.
    EXPECT_EQ(fs.find("cvt-scale", "missing"), nullptr);
    EXPECT_EQ(fs.find("missing", "scale"), nullptr);
}

namespace {

// The values are picked to be hard to write back: 0.1 has no exact binary form, the string "12"
// looks like an integer, and the table nests sequences two deep, the deepest level the parser
// takes.
GxTsStorage sample() {
    GxTsStorage fs;
    fs.set("t", "n", GxTsNode::of_int(-7));
    fs.set("t", "r", GxTsNode::of_real(0.1));
    fs.set("t", "s", GxTsNode::of_string("12"));
    fs.set("u-v", "list", GxTsNode::of_seq({GxTsNode::of_int(1), GxTsNode::of_string("x")}));
    fs.set("u-v", "table",
           GxTsNode::of_seq({GxTsNode::of_seq({GxTsNode::of_real(0.5), GxTsNode::of_int(30)}),
                             GxTsNode::of_seq({GxTsNode::of_real(-1.5), GxTsNode::of_int(4)})}));
    fs.set("t", "n", GxTsNode::of_int(8)); // replaces
    return fs;
}

// A failed ASSERT returns from this helper only, not from the calling test. The pointers and sizes
// are asserted first because the lines after them dereference and index.
void expectSample(const GxTsStorage& back) {
    ASSERT_TRUE(back.find("t", "n") && back.find("t", "r") && back.find("t", "s"));
    EXPECT_EQ(back.find("t", "n")->i, 8);
    // Exact equality is intended: the text must carry enough digits to restore the same double.
    EXPECT_EQ(back.find("t", "r")->real, 0.1);
    // The kind matters as much as the text here; a writer that dropped the distinction would bring
    // "12" back as an integer.
    EXPECT_EQ(back.find("t", "s")->kind, GxTsNode::STRING);
    EXPECT_EQ(back.find("t", "s")->str, "12");
    ASSERT_TRUE(back.find("u-v", "list"));
    EXPECT_EQ(back.find("u-v", "list")->seq[1].str, "x");
    const GxTsNode* table = back.find("u-v", "table");
    ASSERT_TRUE(table && table->kind == GxTsNode::SEQ && table->seq.size() == 2);
    const GxTsNode& row = table->seq[1];
    ASSERT_TRUE(row.kind == GxTsNode::SEQ && row.seq.size() == 2);
    EXPECT_EQ(row.seq[0].real, -1.5);
    EXPECT_EQ(row.seq[1].i, 4);
}

} // namespace

TEST(GxTsConfig, WrittenTextReadsBackTheSame) {
    GxTsStorage fs = sample(), back;
    std::string error;
    ASSERT_TRUE(back.parse(fs.to_text(), "text", &error)) << error << fs.to_text();
    expectSample(back);
    // Writing the parsed copy again must give identical text, which also covers order and layout
    // that the lookups in expectSample cannot see.
    EXPECT_EQ(back.to_text(), fs.to_text());
}

TEST(GxTsConfig, SavedFilesReadBackInBothDialects) {
    for (const char* ext : {".xml", ".yml"}) {
        // The template is declared inside the loop because mkstemps overwrites the X characters,
        // so each pass needs a fresh one.
        char path[] = "/tmp/gyts_config_XXXXXX.xml";
        // The array has 28 bytes with its terminator, so 28 - 5 = 23 is the offset of the dot.
        // Four bytes replace the extension and leave the terminator in place.
        memcpy(path + sizeof(path) - 5, ext, 4);
        // The 4 is the length of the suffix that mkstemps must leave alone after the X characters.
        int fd = mkstemps(path, 4);
        ASSERT_GE(fd, 0);
        // Only the unique name is needed; save opens the file again by path.
        close(fd);
        std::string error;
        ASSERT_TRUE(sample().save(path, &error)) << error;
        GxTsStorage back;
        EXPECT_TRUE(back.load(path, &error)) << error;
        expectSample(back);
        remove(path);
    }
}

TEST(GxTsConfig, BadInputIsRefusedWithAMessage) {
    const char* bad[] = {
        "%YAML:1.0\nt: 5\n",                     // a section that is not a map
        "%YAML:1.0\nt:\n  key:\n    a: 1\n",     // a map as a value
        "%YAML:1.0\nt:\n  key: [ [ [ 1 ] ] ]\n", // a sequence nested below a table's rows
        "%YAML:1.0\nt:\n  key: [ 1, 2\n",        // unterminated sequence
        "<?xml version=\"1.0\"?>\n<storage><t>", // damaged XML
    };
    for (const char* text : bad) {
        GxTsStorage fs;
        std::string error;
        EXPECT_FALSE(fs.parse(text, "cfg", &error)) << text;
        // A refusal must begin with the source name given to parse, here "cfg", followed by a
        // colon.
        EXPECT_EQ(error.compare(0, 4, "cfg:"), 0) << error;
    }
    GxTsStorage fs;
    std::string error;
    EXPECT_FALSE(fs.load("/nonexistent/gyts.yml", &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}
