// Replays the corpus of damaged storages, each with its expected outcome, and a sweep of
// damaged copies of valid ones, which must read or raise the parse error, never crash (run it
// under the sanitizer build).
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <sstream>

#include "test_persist_walk.hpp"

namespace {

// The slash at the end matters because file names are appended directly. The same string also
// starts the message of an error raised for a file opened by name, so the replay expects kCorpus,
// then the row's name, then its error.
const std::string kCorpus = std::string(GRALIX_TEST_SOURCE_DIR) + "/data/persistence/corpus/";

// Binary mode keeps NUL and carriage return bytes as they are stored, which the damaged files
// depend on. A path that cannot be opened gives an empty string and no error, so callers have to
// rule out a missing file themselves.
std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Entries starting with a dot are skipped, which also drops "." and "..". A directory that cannot
// be opened gives an empty list, and the comparison with the table then fails.
std::vector<std::string> corpusFiles() {
    std::vector<std::string> names;
    if (DIR* d = opendir(kCorpus.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    // readdir promises no order. Sorting by byte value gives the order in which the table must
    // list its rows, for example truncated_10.xml before truncated_10.yml.
    std::sort(names.begin(), names.end());
    return names;
}

// The outcome of every corpus file. Errors are given after the source name ("<memory>" for
// the text, the path for the file): the line and the message.
struct Expected {
    // The bare file name, without the directory.
    const char* name;
    const char* error;                     // the parser's error; "" when the file parses
    int nodes;                             // nodes walked when it parses
    // These have the same "(line): message" form as error. A refusal here does not undo the parse,
    // so such rows keep error empty and still give a node count.
    std::vector<const char*> objectErrors; // refusals of the object readers, in order
    // Null means that opening the file by name has the same outcome as parsing its text from
    // memory.
    const char* fileError = nullptr;       // the error opened by name where it differs (NUL)
};

const Expected kExpected[] = {
    {"anchor.yml", "(1): anchors and aliases are not supported", 0, {}},
    {"attr_no_value.xml", "(1): '=' is expected after attribute kind", 0, {}},
    {"bad_dt.xml", "", 110, {"(6): \"99z\" is not an element type"}},
    {"bad_entity.xml", "(1): an unterminated entity", 0, {}},
    {"bad_escape.yml", "(1): a bad escape", 0, {}},
    {"binary_tail.xml", "(5): unterminated a string", 0, {}, "(5): the file holds a NUL character"},
    {"binary_tail.yml",
     "(9): unterminated string (strings must fit on one line)",
     0,
     {},
     "(9): the file holds a NUL character"},
    {"blank.dat", "(1): the file is empty", 0, {}},
    {"block_scalar.yml", "(1): block scalars are not supported", 0, {}},
    {"deep_block.yml", "(256): the structure is nested too deep", 0, {}},
    {"deep_flow.yml", "(1): the structure is nested too deep", 0, {}},
    {"deep_xml.xml", "(1): the structure is nested too deep", 0, {}},
    {"duplicate_big_map.yml", "(1): duplicate key \"k42\"", 0, {}},
    {"duplicate_keys.yml", "(3): duplicate key \"a\"", 0, {}},
    {"empty.dat", "(1): the file is empty", 0, {}},
    {"flow_unterminated.yml", "(2): unterminated flow collection", 0, {}},
    {"fuzz_03755d98964c.dat", "(15): an empty tag", 0, {}},
    {"fuzz_1824511b2fed.dat", "(1): ',' or '}' is expected", 0, {}},
    {"fuzz_1b2a60ac917e.dat", "", 26, {"(7): raw data holds a value that is not a number"}},
    {"fuzz_1bcc4570e270.dat", "", 5, {}},
    {"fuzz_212890dbacab.dat", "", 3, {}},
    {"fuzz_23823379749e.dat", "(18): a map key is expected", 0, {}},
    {"fuzz_293ce508be63.dat", "", 27, {}},
    {"fuzz_2b8bf0fdc752.dat", "(16): bad indentation of a map element", 0, {}},
    {"fuzz_3165e7cdf220.dat", "(9): a map key is expected", 0, {}},
    {"fuzz_32bbe1ee5ef7.dat",
     "(1): an element name is expected",
     0,
     {},
     "(2): the file holds a NUL character"},
    {"fuzz_34611c12c658.dat", "(1): a bad escape", 0, {}},
    {"fuzz_48fd36f683d3.dat", "(1): ',' or '}' is expected", 0, {}},
    {"fuzz_4ebaf99ac6b8.dat",
     "(1): the structure is nested too deep",
     0,
     {},
     "(1): the file holds a NUL character"},
    {"fuzz_522fba6bbe92.dat",
     "(1): an element name is expected",
     0,
     {},
     "(2): the file holds a NUL character"},
    {"fuzz_5bbb2cbd7e1a.dat",
     "",
     35,
     {"(7): \"000, -1000, 0, 1000, 2000, 300+0, 400 1 ]\" is not an element type",
      "(12): \"\u000f3u\"\" is not an element type"}},
    {"fuzz_5df5d2594778.dat", "(1): a bad escape", 0, {}},
    {"fuzz_6880c0032e4b.dat", "(1): ',' or ']' is expected", 0, {}},
    {"fuzz_6f34f553d687.dat", "(1): unterminated an attribute value", 0, {}},
    {"fuzz_71a630f4c942.dat",
     "(1): a type name is given to a node that is not a collection",
     0,
     {}},
    {"fuzz_7269aae0415e.dat", "", 5, {}},
    {"fuzz_747cbe40975a.dat", "(3): unexpected markup inside <grge>", 0, {}},
    {"fuzz_753005e3e238.dat", "(1): ',' or '}' is expected", 0, {}},
    {"fuzz_7bf62df40e7c.dat", "", 2, {}},
    {"fuzz_910c8bf8914e.dat", "(1): the closing tag does not match <b>", 0, {}},
    {"fuzz_9abe62182101.dat", "(10): unterminated flow collection", 0, {}},
    {"fuzz_b18ef5a6ddca.dat",
     "",
     40,
     {"(7): the number of data values does not match the sizes",
      "(14): raw data holds a value that is not a number"},
     "(18): the file holds a NUL character"},
    {"fuzz_b325dde1c123.dat", "", 4, {}},
    {"fuzz_c4c853e253be.dat",
     "(4): unexpected end of file inside <gg>",
     0,
     {},
     "(4): the file holds a NUL character"},
    {"fuzz_ca118198225f.dat", "(1): the top level of the document must be a map", 0, {}},
    {"fuzz_cf2a5595ac9a.dat",
     "(1): the top level of the document must be a map",
     0,
     {},
     "(3): the file holds a NUL character"},
    {"fuzz_d32ddb6dae8c.dat", "(1): duplicate key \"k10\"", 0, {}},
    {"fuzz_d5def1c8953e.dat", "(1): an unknown or invalid entity", 0, {}},
    {"fuzz_d828f1958d90.dat", "(8): unexpected end of file inside <test_mat>", 0, {}},
    {"fuzz_dd920d1383bb.dat", "", 95, {"(6): the number of data values does not match the sizes"}},
    {"fuzz_e88e785e0aed.dat",
     "(1): ':' is expected after a key",
     0,
     {},
     "(1): the file holds a NUL character"},
    {"fuzz_ec15eedea7a4.dat",
     "(1): an element name is expected",
     0,
     {},
     "(1): the file holds a NUL character"},
    {"fuzz_ec9222e0fa96.dat", "", 3, {}},
    {"fuzz_f10e1d73abbb.dat", "(1): the top level of the document must be a map", 0, {}},
    {"huge_sizes.xml", "", 110, {"(6): the array is too large"}},
    {"image_bad_origin.yml", "", 8, {"(1): \"origin\" must be \"top-left\" or \"bottom-left\""}},
    {"int_overflow.yml", "", 5, {}},
    {"kind_bad.xml", "(1): kind must be \"seq\" or \"map\"", 0, {}},
    {"kind_map_items.xml", "(1): <a> has kind=\"map\" and sequence elements", 0, {}},
    {"lonely_lt.xml", "(1): the root element is missing", 0, {}},
    {"matrix_missing_fields.xml", "", 3, {"(1): \"cols\" must be a non-negative integer"}},
    {"mismatched_tag.xml", "(1): the closing tag does not match <a>", 0, {}},
    {"mixed_elements.xml", "(1): <a> mixes named and sequence elements", 0, {}},
    {"nd_dims_too_many.yml", "", 46, {"(1): \"sizes\" must hold 1 to 32 sizes"}},
    {"negative_size.yml", "", 110, {"(17): a size must be a non-negative integer"}},
    {"nul_inside.xml", "(5): an unterminated entity", 0, {}, "(5): the file holds a NUL character"},
    {"nul_inside.yml",
     "(5): unterminated string (strings must fit on one line)",
     0,
     {},
     "(5): the file holds a NUL character"},
    {"only_bom.xml", "(1): the root element is missing", 0, {}},
    {"only_directive.yml", "", 1, {}},
    {"roi_outside.yml", "", 110, {"(35): the image's \"roi\" does not fit the image"}},
    {"surrogate_escape.yml", "(1): a bad escape", 0, {}},
    {"tab_indent.yml", "(2): tabs are not allowed in indentation", 0, {}},
    {"text_in_data.yml", "", 110, {"(19): raw data holds a value that is not a number"}},
    {"top_sequence.yml", "(1): the top level of the document must be a map", 0, {}},
    {"truncated_10.xml", "(5): unterminated a string", 0, {}},
    {"truncated_10.yml", "(5): unterminated string (strings must fit on one line)", 0, {}},
    {"truncated_37.xml", "(13): unexpected end of file inside <data>", 0, {}},
    {"truncated_37.yml", "(13): unterminated flow collection", 0, {}},
    {"truncated_50.xml", "(18): unexpected end of file inside <test_mat_nd>", 0, {}},
    {"truncated_50.yml", "(15): unterminated flow collection", 0, {}},
    {"truncated_83.xml", "(42): an element name is expected", 0, {}},
    {"truncated_83.yml", "(34): an empty tag", 0, {}},
    {"truncated_99.xml", "(54): unexpected end of file inside <gralix_storage>", 0, {}},
    {"truncated_99.yml", "", 108, {}},
    {"two_documents.yml", "(2): more than one document is not supported", 0, {}},
    {"type_on_scalar.yml", "(1): a type name is given to a node that is not a collection", 0, {}},
    {"unclosed_tag.xml", "(4): '>' is expected", 0, {}},
    {"unknown_type.yml", "", 3, {}},
    {"unterminated_attr.xml", "(1): '<' in an attribute value", 0, {}},
    {"unterminated_comment.xml", "(1): unterminated comment", 0, {}},
    {"user_seq_xml.xml", "", 4, {"(1): the node does not hold a matrix"}},
    {"valid_document.xml", "", 110, {}},
    {"valid_document.yml", "", 110, {}},
    {"wrong_counts.yml", "", 110, {"(7): the number of data values does not match the sizes"}},
};

TEST(PersistCorpus, EveryFileHasItsOutcome) {
    std::vector<std::string> listed;
    for (const Expected& row : kExpected) listed.push_back(row.name);
    // Comparing the two lists first catches a file without a row and a row without a file. The
    // assertion stops the test here, since a missing file would otherwise be replayed as empty
    // text and give a misleading error.
    ASSERT_EQ(corpusFiles(), listed);
    for (const Expected& row : kExpected) {
        SCOPED_TRACE(row.name);
        const std::string error = row.error;
        // A file named bad_* is refused by the parser or by the reader of one of its objects.
        if (std::string(row.name).rfind("bad_", 0) == 0) {
            EXPECT_TRUE(!error.empty() || !row.objectErrors.empty());
        }
        // The text is parsed from memory, so its errors carry "<memory>" where the second half of
        // the loop expects the path.
        persist_walk::Outcome out = persist_walk::parseAndWalk(readFile(kCorpus + row.name));
        // The code reports the parse alone. For bad_dt.xml it is 0 and 110 nodes are walked,
        // although one object is refused.
        EXPECT_EQ(out.code, error.empty() ? 0 : GX_ERR_PARSE_ERROR);
        EXPECT_EQ(out.error, error.empty() ? "" : "<memory>" + error);
        // This is checked after a failed parse too, where the rows expect 0 nodes.
        EXPECT_EQ(out.visited, row.nodes);
        // Building strings makes the comparison go by content and not by pointer. The number of
        // refusals and their order must match as well.
        std::vector<std::string> objectErrors;
        for (const char* e : row.objectErrors) objectErrors.push_back(std::string("<memory>") + e);
        EXPECT_EQ(out.objectErrors, objectErrors);

        // The same file opened by name (a text in memory ends at a NUL; a file holding one is
        // refused).
        const std::string fileError = row.fileError ? row.fileError : error;
        // Both directions are checked. If opening succeeds, the expected error must be empty; if
        // it throws, the whole message must match, so a row that expects success fails there as
        // well. Objects are not read again in this half.
        try {
            gx::FileStorage fs(kCorpus + row.name, gx::FileStorage::READ);
            EXPECT_EQ(fileError, "");
        } catch (const gx::Exception& e) {
            EXPECT_EQ(e.code, GX_ERR_PARSE_ERROR);
            EXPECT_EQ(e.err, kCorpus + row.name + fileError);
        }
    }
}

// Every prefix of the valid documents, and every byte replaced by characters that matter
// to the parsers.
TEST(PersistCorpus, MutationSweep) {
    // These characters open, separate or end something in XML or YAML, such as a tag, a string, a
    // flow collection, a key or an entity. The tab is among them because YAML refuses it in
    // indentation, as tab_indent.yml shows.
    const char replacements[] = {'<', '"', '[', '{', ':', ',', '-', '\n', '\t', '&'};
    for (const char* file : {"valid_document.xml", "valid_document.yml"}) {
        SCOPED_TRACE(file);
        std::string text = readFile(kCorpus + file);
        // readFile returns an empty string for a missing file. Stopping here names that cause,
        // where otherwise both loops would do nothing and the count at the end would fail instead.
        ASSERT_FALSE(text.empty());
        int failures = 0;
        // The lengths run from 0, the empty text, to one byte less than the document, so the
        // undamaged text is not counted. Each step parses a whole prefix, which makes the time
        // grow with the square of the document size.
        for (size_t n = 0; n < text.size(); n++) {
            int code = persist_walk::parseAndWalk(text.substr(0, n)).code;
            EXPECT_TRUE(code == 0 || code == GX_ERR_PARSE_ERROR) << "prefix " << n;
            // The comparison adds 1 for a refused prefix and 0 for one that still parses.
            failures += code != 0;
        }
        // One byte changes at a time and the length stays the same. With ten replacements, a
        // document of 1000 bytes is parsed 10000 times here, so the corpus documents should stay
        // small.
        for (size_t i = 0; i < text.size(); i++)
            for (char c : replacements) {
                // A fresh copy keeps the damage from adding up. The replacement may equal the byte
                // already there; the text is then the valid document, and code 0 is accepted.
                std::string damaged = text;
                damaged[i] = c;
                int code = persist_walk::parseAndWalk(damaged).code;
                // Either outcome passes because many changes, such as one inside a string, leave a
                // readable document. The character is printed as a number since a newline or tab
                // would not show in the message.
                EXPECT_TRUE(code == 0 || code == GX_ERR_PARSE_ERROR)
                    << "byte " << i << " " << (int)c;
            }
        // Both loops accept code 0, so a parser that took anything would pass them. This demands
        // that more than half of the prefixes are refused: for 1000 bytes, at least 501. The byte
        // replacements do not add to the count.
        EXPECT_GT(failures, (int)text.size() / 2);
    }
}

} // namespace
