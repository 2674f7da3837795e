// Reading hand-written XML and YAML: comments, flow forms, escapes, the reader rules and
// the errors of damaged input.
#include <gtest/gtest.h>

#include <climits>

#include "gycore/persistence.hpp"

namespace {

// Parses short XML and YAML texts, nearly always from memory, and checks node kinds, converted
// values and errors through both the class and the plain interface. The two hand-written documents
// serve one test each; the other tests build their own input for reader defaults, many keys, error
// lines, nesting depth and object names. nodeOf links a document to its checks: it starts at the
// root and follows one slash-separated part per step, so "list/1/2" means key list, element 1,
// element 2, and an empty path gives the root.
gx::FileNode nodeOf(const gx::FileStorage& fs, const char* path) {
    gx::FileNode n = fs.root();
    for (std::string rest = path; !rest.empty();) {
        size_t slash = rest.find('/');
        std::string part = rest.substr(0, slash);
        // The first character decides the kind of step: a digit makes the part an index, anything
        // else a key. A key that starts with a digit therefore can't be reached through a path.
        n = std::isdigit((unsigned char)part[0]) ? n[std::stoi(part)] : n[part];
        // With no slash left, substr(0, npos) has already taken the whole rest, so the empty
        // string ends the loop.
        rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
    }
    return n;
}

const char* const kYaml = R"(%YAML:1.0
# a comment before the document
---
name: plain text here   # trailing comment
quoted: "tab\there \"q\" \\ \x41\u00e9"
single: 'it''s # not a comment'
num: 42
real: -1.5e3
intreal: 7.
hexlike: 0x1F
list:
  - 1
  - [2, 3,
     4]   # a flow sequence over two lines
  - {a: 1, "b c": two}
  -
    deep: yes
compact:
- x
- y
after: 1
empty_value:
tagged: !gx-matrix {rows: 1, cols: 2, dt: i, data: [5, 6]}
flowmap: { k: [ ], m: { } , n: -0.0 }
windows: "line"
...
)";

// Elements hold blank-separated values: two bare words make a sequence of two strings, while
// double quotes keep "two three" together as one. The root's name is arbitrary, and the character
// references &#65; and &#x42; stand for A and B.
const char* const kXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- a comment before the root -->
<any_root>
  <name>plain</name>
  <words>two words</words>
  <quoted>"a &lt;b&gt; &amp; &quot;c&quot; &#65;&#x42;"</quoted>
  <num>42</num><real>-1.5e3</real>
  <list>1 "two three" 4.5
    <!-- a comment inside a sequence -->
    <_><a>1</a></_>
    <_ kind="seq">5</_>
  </list>
  <empty/>
  <empty_seq kind="seq"/>
  <tagged type_id="gx-matrix"><rows>1</rows><cols>2</cols><dt>i</dt><data>5 6</data></tagged>
</any_root>
)";

TEST(PersistRead, HandWrittenYaml) {
    gx::FileStorage fs(kYaml, gx::FileStorage::READ | gx::FileStorage::MEMORY);
    ASSERT_TRUE(fs.isOpened());
    EXPECT_EQ((std::string)fs["name"], "plain text here");
    EXPECT_EQ((std::string)fs["quoted"], "tab\there \"q\" \\ A\xC3\xA9");
    EXPECT_EQ((std::string)fs["single"], "it's # not a comment");
    EXPECT_EQ(fs["num"].type(), gx::FileNode::INT);
    EXPECT_EQ((int)fs["num"], 42);
    EXPECT_EQ((double)fs["real"], -1500.0);
    EXPECT_EQ(fs["intreal"].type(), gx::FileNode::REAL);
    // Only decimal numbers become numeric nodes; 0x1F keeps its spelling as a string.
    EXPECT_EQ((std::string)fs["hexlike"], "0x1F");
    gx::FileNode list = fs["list"];
    ASSERT_TRUE(list.isSeq());
    ASSERT_EQ(list.size(), 4u);
    EXPECT_TRUE(list[1].isFlow());
    // The 4 stands on the second line of the flow sequence, so this fails if a line break ends the
    // sequence early.
    EXPECT_EQ((int)nodeOf(fs, "list/1/2"), 4);
    EXPECT_EQ(list[2].size(), 2u);
    EXPECT_EQ((std::string)nodeOf(fs, "list/2/b c"), "two");
    EXPECT_EQ((std::string)nodeOf(fs, "list/3/deep"), "yes");
    EXPECT_EQ(fs["compact"].size(), 2u);
    EXPECT_EQ((std::string)nodeOf(fs, "compact/1"), "y");
    EXPECT_EQ((int)fs["after"], 1);
    // A key without a value still has a node: empty() is false because the key exists, and
    // isNone() tells that it holds nothing. A missing key gives empty() instead.
    EXPECT_FALSE(fs["empty_value"].empty());
    EXPECT_TRUE(fs["empty_value"].isNone());
    EXPECT_TRUE(fs["tagged"].isUser());
    EXPECT_TRUE(nodeOf(fs, "flowmap/k").isSeq());
    EXPECT_EQ(nodeOf(fs, "flowmap/m").size(), 0u);
    // -0.0 == 0.0 holds, so only the sign bit shows that the minus survived.
    EXPECT_TRUE(std::signbit((double)nodeOf(fs, "flowmap/n")));
    // One node for each top-level key, name through windows; a comment or a continuation line that
    // leaked in as a key would change the count.
    EXPECT_EQ(fs.root().size(), 14u);
    EXPECT_EQ(fs.getFirstTopLevelNode().name(), "name");

    // The carriage return must count as part of the line break both after a block scalar and
    // inside a flow sequence, or it would stick to the values.
    gx::FileStorage crlf("a: 1\r\nb: [2,\r\n 3]\r\n",
                         gx::FileStorage::READ | gx::FileStorage::MEMORY);
    EXPECT_EQ((int)nodeOf(crlf, "b/1"), 3);
}

TEST(PersistRead, HandWrittenXml) {
    gx::FileStorage fs(kXml, gx::FileStorage::READ | gx::FileStorage::MEMORY);
    ASSERT_TRUE(fs.isOpened());
    EXPECT_EQ((std::string)fs["name"], "plain");
    EXPECT_TRUE(fs["words"].isSeq());
    EXPECT_EQ((std::string)nodeOf(fs, "words/1"), "words");
    EXPECT_EQ((std::string)fs["quoted"], "a <b> & \"c\" AB");
    EXPECT_EQ((int)fs["num"], 42);
    EXPECT_EQ((double)fs["real"], -1500.0);
    gx::FileNode list = fs["list"];
    // The five elements are 1, "two three", 4.5, the map and the sequence; the comment between
    // them adds none.
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ((std::string)list[1], "two three");
    EXPECT_EQ((double)list[2], 4.5);
    EXPECT_EQ((int)nodeOf(fs, "list/3/a"), 1);
    EXPECT_TRUE(list[4].isSeq());
    EXPECT_EQ(list[4].size(), 1u);
    // An element without content or a kind attribute reads as an empty map; kind="seq" is what
    // makes the next one a sequence.
    EXPECT_TRUE(fs["empty"].isMap());
    EXPECT_TRUE(fs["empty_seq"].isSeq());
    EXPECT_EQ(fs["empty_seq"].size(), 0u);
    // readObj builds a new matrix from the type_id and hands it to the caller, so the test has to
    // release it.
    GxMat* m = (GxMat*)fs["tagged"].readObj();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GX_MAT_TYPE(m->type), GX_32SC1);
    EXPECT_EQ(m->data.i[1], 6);
    gxReleaseMat(&m);
}

// The plain readers' rules on each kind of node.
TEST(PersistRead, ReaderRules) {
    // The text is a bare flow map without header. Between them its keys cover an integer, two
    // halfway reals, a string, a node without value, a map and a sequence.
    gx::FileStorage fs("{i: 5, r: 2.5, r2: 3.5, s: text, n: , m: {a: 1}, q: [1]}",
                       gx::FileStorage::READ | gx::FileStorage::MEMORY);
    const GxFileStorage* p = *fs;
    EXPECT_EQ(gxReadIntByName(p, nullptr, "missing", -7), -7);
    EXPECT_EQ(gxReadIntByName(p, nullptr, "i"), 5);
    EXPECT_EQ(gxReadIntByName(p, nullptr, "r"), 2); // half to even
    EXPECT_EQ(gxReadIntByName(p, nullptr, "r2"), 4);
    // The default serves only missing keys. A node that is present but not a number gives INT_MAX
    // or 1e300, whatever default is passed.
    for (const char* other : {"s", "n", "m", "q"}) {
        EXPECT_EQ(gxReadIntByName(p, nullptr, other, 1), INT_MAX) << other;
        EXPECT_EQ(gxReadRealByName(p, nullptr, other, 1), 1e300) << other;
    }
    EXPECT_EQ(gxReadRealByName(p, nullptr, "i"), 5.0);
    EXPECT_EQ(gxReadRealByName(p, nullptr, "missing", 0.25), 0.25);
    EXPECT_STREQ(gxReadStringByName(p, nullptr, "s"), "text");
    // A present node that isn't a string gives null, not the default "d"; the class conversion
    // below gives an empty string for the same node.
    EXPECT_EQ(gxReadStringByName(p, nullptr, "i", "d"), nullptr);
    EXPECT_STREQ(gxReadStringByName(p, nullptr, "missing", "d"), "d");
    EXPECT_EQ((std::string)fs["i"], "");
    EXPECT_EQ((int)fs["missing"], 0);
    EXPECT_TRUE(fs["missing"].empty());
    // Looking up a name inside a sequence finds nothing and returns null without raising an error.
    EXPECT_EQ(gxGetFileNodeByName(p, gxGetFileNodeByName(p, nullptr, "q"), "a"), nullptr);
    // A scalar acts as a sequence of one: index 0 is the value itself, and index 1 is an empty
    // node.
    EXPECT_EQ(fs["i"].size(), 1u);
    EXPECT_EQ((int)fs["i"][0], 5);
    EXPECT_TRUE(fs["i"][1].empty());
    EXPECT_EQ(gxGetFileNodeCount(gxGetFileNodeByName(p, nullptr, "n")), 0);
}

TEST(PersistRead, LargeMapsFindEveryKey) {
    std::string doc = "{";
    // Each entry ends in a comma, so the map closes after "k299: 299, " and the reader has to
    // accept one trailing comma.
    for (int i = 0; i < 300; i++) doc += "k" + std::to_string(i) + ": " + std::to_string(i) + ", ";
    doc += "}";
    gx::FileStorage fs(doc, gx::FileStorage::READ | gx::FileStorage::MEMORY);
    for (int i = 0; i < 300; i++) EXPECT_EQ((int)fs["k" + std::to_string(i)], i);
    EXPECT_TRUE(fs["k300"].empty());
    // Indexing by position follows the order of the document, however the keys are stored for
    // lookup.
    EXPECT_EQ(fs.root()[299].name(), "k299");
}

// Damaged input raises the parse error with the line; a file that does not exist opens as
// false.
TEST(PersistRead, DamagedInputNamesTheLine) {
    const struct {
        const char* text;
        int line;
    } cases[] = {
        {"a: 1\nb: [1, 2\n", 3},
        {"a: 1\n  b: 2\n", 2},
        {"a: \"open\n", 1},
        {"a: 1\na: 2\n", 2},
        {"a: &x 1\n", 1},
        {"a: |\n  text\n", 1},
        {"- 1\n- 2\n", 1},
        {"a: 1\n---\nb: 2\n", 2},
        {"a:\n\t- 1\n", 2},
        {"a: \"\\q\"\n", 1},
        {"a: {b: 1,, c: 2}\n", 1},
        {"<r>\n<a>1</b>\n</r>", 2},
        {"<r>\n<a>1</a>\n", 3},
        {"<r><a>&bogus;</a></r>", 1},
        {"<r><a>&#0;</a></r>", 1},
        {"<r><a>1</a><a>2</a></r>", 1},
        {"<r><a><_>1</_><b>2</b></a></r>", 1},
        {"<r>\n 5\n</r>", 3},
        {"<r><a>\"x\"y</a></r>", 1},
        {"<r><a kind=\"map\"><_>1</_></a></r>", 1},
        {"<r><a kind=\"map\">1</a></r>", 1},
        {"<r></r>\n<s></s>", 2},
        {"<r><!DOCTYPE x></r>", 1},
        {"  \n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            gx::FileStorage fs(c.text, gx::FileStorage::READ | gx::FileStorage::MEMORY);
            ADD_FAILURE() << "no error";
        } catch (const gx::Exception& e) {
            EXPECT_EQ(e.code, GX_ERR_PARSE_ERROR);
            EXPECT_NE(e.err.find("<memory>(" + std::to_string(c.line) + "):"), std::string::npos)
                << e.err;
        }
    }
    // Failing to open is not an exception: the class returns false, for reading and for writing
    // into a directory that isn't there, and the plain function returns null.
    gx::FileStorage missing;
    EXPECT_FALSE(missing.open("/nonexistent/dir/file.xml", gx::FileStorage::READ));
    EXPECT_FALSE(missing.open("/nonexistent/dir/file.yml", gx::FileStorage::WRITE));
    EXPECT_EQ(gxOpenFileStorage("/nonexistent.dat", nullptr, GX_STORAGE_READ), nullptr);
}

TEST(PersistRead, DeepNestingIsRefused) {
    // The 5000 opening brackets are matched by 5000 closing ones, so only the depth of this YAML
    // text can cause the exception.
    std::string yaml = "a: " + std::string(5000, '[') + std::string(5000, ']');
    std::string xml = "<r>";
    for (int i = 0; i < 5000; i++) xml += "<a>";
    EXPECT_THROW(gx::FileStorage(yaml, gx::FileStorage::READ | gx::FileStorage::MEMORY),
                 gx::Exception);
    EXPECT_THROW(gx::FileStorage(xml, gx::FileStorage::READ | gx::FileStorage::MEMORY),
                 gx::Exception);
}

TEST(PersistRead, DefaultObjectNames) {
    // The directory goes first, up to the last slash or backslash, then the last extension; each
    // remaining character that can't stand in an identifier becomes an underscore. So "a.b-c.xml"
    // loses ".xml" and turns into a_b_c. A leading digit gets an underscore in front, and an empty
    // rest, as from "dir.v2/", becomes a lone underscore.
    const std::pair<const char*, const char*> cases[] = {
        {"stage0.xml", "stage0"},
        {"dir/params.xml", "params"},
        {"C:\\data\\cascade.yml", "cascade"},
        {"a.b-c.xml", "a_b_c"},
        {"1st run.yml", "_1st_run"},
        {"noext", "noext"},
        {"dir.v2/", "_"},
        {"", "_"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gx::FileStorage::getDefaultObjectName(c.first), c.second) << c.first;
}

} // namespace
