// The configuration storage: reading, writing and bad input.
#include <gtest/gtest.h>

#include "gyts/tsconfig.h"

TEST(GxTsConfig, ReadsSectionsScalarsAndSequences) {
    GxTsStorage fs;
    std::string error;
    ASSERT_TRUE(fs.parse("%YAML:1.0\n# defaults\narithm-mul:\n  test_case_count: 42\n"
                         "  scale: [\"scale==1\", \"scale!=1\"]\r\n  ratio: 2.5 # half\n"
                         "cvt-scale:\n  scale: [0, 1]\n  dst_depth: 8u\n",
                         "cfg", &error))
        << error;
    const GxTsNode* n = fs.find("arithm-mul", "test_case_count");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->kind, GxTsNode::INT);
    EXPECT_EQ(n->i, 42);
    n = fs.find("arithm-mul", "scale");
    ASSERT_TRUE(n);
    ASSERT_EQ(n->kind, GxTsNode::SEQ);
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
    EXPECT_EQ(fs.find("cvt-scale", "missing"), nullptr);
    EXPECT_EQ(fs.find("missing", "scale"), nullptr);
}

TEST(GxTsConfig, WrittenTextReadsBackTheSame) {
    GxTsStorage fs;
    fs.set("t", "n", GxTsNode::of_int(-7));
    fs.set("t", "r", GxTsNode::of_real(0.1));
    fs.set("t", "s", GxTsNode::of_string("a \"quoted\" word"));
    fs.set("u", "list", GxTsNode::of_seq({GxTsNode::of_int(1), GxTsNode::of_string("x")}));
    fs.set("t", "n", GxTsNode::of_int(8)); // replaces
    GxTsStorage back;
    std::string error;
    ASSERT_TRUE(back.parse(fs.to_text(), "text", &error)) << error;
    EXPECT_EQ(back.to_text(), fs.to_text());
    EXPECT_EQ(back.find("t", "n")->i, 8);
    EXPECT_EQ(back.find("t", "r")->real, 0.1);
    EXPECT_EQ(back.find("t", "s")->str, "a \"quoted\" word");
    EXPECT_EQ(back.find("u", "list")->seq[1].str, "x");
}

TEST(GxTsConfig, BadTextIsRefusedWithItsLine) {
    const char* bad[] = {
        "  key: 1\n",              // key outside a section
        "t:\n  key\n",             // no colon
        "t:\n  key: [1, 2\n",      // unterminated sequence
        "t:\n  key: \"open\n",     // unterminated string
        "t:\n  key: [[1]]\n",      // nested sequence
        "t: 5\n",                  // a section with a value
        "t:\n  key: \"a\" junk\n", // text after the value
    };
    for (const char* text : bad) {
        GxTsStorage fs;
        std::string error;
        EXPECT_FALSE(fs.parse(text, "cfg", &error)) << text;
        EXPECT_EQ(error.compare(0, 4, "cfg:"), 0) << error;
    }
    GxTsStorage fs;
    std::string error;
    EXPECT_FALSE(fs.load("/nonexistent/gyts.yml", &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
}
