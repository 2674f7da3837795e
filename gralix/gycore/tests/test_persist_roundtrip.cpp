// Round trips of documents through both dialects, written and read through both interfaces.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>

#include "gycore/persistence.hpp"

namespace {

// A document value: a scalar, or a sequence or map of named values.
struct Value {
    // The kind says which member counts: i for INT, d for REAL, s for STR, and items for SEQ and
    // MAP. The others keep their defaults and are not compared.
    enum Kind { INT, REAL, STR, SEQ, MAP };
    explicit Value(Kind k) : kind(k) {}
    Kind kind;
    int i = 0;
    double d = 0;
    std::string s;
    // Asks the writers for the flow form and is filled in again by the readers. same() leaves it
    // out, so a change of layout alone is no difference.
    bool flow = false;
    // Kept in document order. A map stores its keys in first, while a sequence leaves first empty.
    std::vector<std::pair<std::string, Value>> items;

    static Value Int(int v) {
        Value r(INT);
        r.i = v;
        return r;
    }
    static Value Real(double v) {
        Value r(REAL);
        r.d = v;
        return r;
    }
    static Value Str(const std::string& v) {
        Value r(STR);
        r.s = v;
        return r;
    }
    static Value Seq(std::vector<Value> vs, bool flow = false) {
        Value r(SEQ);
        r.flow = flow;
        // The empty name matches what both readers store for sequence elements, so same() can
        // compare names without asking for the kind.
        for (auto& v : vs) r.items.push_back({"", v});
        return r;
    }
    static Value Map(std::vector<std::pair<std::string, Value>> kv, bool flow = false) {
        Value r(MAP);
        r.flow = flow;
        r.items = std::move(kv);
        return r;
    }
};

bool sameReal(double a, double b) {
    // Comparing bytes demands an exact round trip and tells -0.0 from 0.0, which == would not. NaN
    // is handled apart because its sign and payload bits may differ after being written as text.
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// Compares, and names the first difference in path.
bool same(const Value& a, const Value& b, std::string& path) {
    // Kinds must match exactly, so the real 2.0 coming back as the integer 2, or the string "12"
    // as a number, is a difference. path stays as it was here; the caller one level up fills it
    // in.
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case Value::INT:
        return a.i == b.i;
    case Value::REAL:
        return sameReal(a.d, b.d);
    case Value::STR:
        return a.s == b.s;
    default:
        if (a.items.size() != b.items.size()) return false;
        for (size_t k = 0; k < a.items.size(); k++) {
            // Pairs are compared by position, so a map whose keys return in another order counts
            // as changed.
            if (a.items[k].first != b.items[k].first) return false;
            std::string sub =
                path + "/" + (a.kind == Value::MAP ? a.items[k].first : std::to_string(k));
            // sub is extended by the nested call when the difference lies deeper, then passed up.
            // If element 2 of "list" differs, the inner call sets its path to "/list/2" and the
            // outer one copies that. A different size or key leaves the path at the collection
            // itself.
            if (!same(a.items[k].second, b.items[k].second, sub)) {
                path = sub;
                return false;
            }
        }
        return true;
    }
}

// ---- writers ---------------------------------------------------------------------------------

void writePlain(GxFileStorage* fs, const char* name, const Value& v) {
    switch (v.kind) {
    case Value::INT:
        return gxWriteInt(fs, name, v.i);
    case Value::REAL:
        return gxWriteReal(fs, name, v.d);
    case Value::STR:
        // The plain writer takes a C string, so a value with a zero byte inside would be cut
        // there; the table holds none.
        return gxWriteString(fs, name, v.s.c_str());
    default:
        // The struct opened here stays current until gxEndWriteStruct, and the nested calls write
        // into it. Each start therefore needs its own end, after the last child.
        gxStartWriteStruct(fs, name,
                           (v.kind == Value::SEQ ? GX_NODE_SEQ : GX_NODE_MAP) |
                               (v.flow ? GX_NODE_FLOW : 0));
        // Only elements of a map carry a name; those of a sequence pass null.
        for (const auto& kv : v.items)
            writePlain(fs, v.kind == Value::MAP ? kv.first.c_str() : nullptr, kv.second);
        gxEndWriteStruct(fs);
    }
}

void writeClass(gx::FileStorage& fs, const Value& v) {
    switch (v.kind) {
    case Value::INT:
        fs << v.i;
        break;
    case Value::REAL:
        fs << v.d;
        break;
    case Value::STR:
        fs << v.s;
        break;
    default:
        // The brackets are commands to the stream: they open a collection, and the added colon
        // asks for the flow form. The closing bracket is the same for both forms.
        fs << (v.kind == Value::SEQ ? (v.flow ? "[:" : "[") : (v.flow ? "{:" : "{"));
        for (const auto& kv : v.items) {
            // Inside a map the stream takes key and value in turn, so the key goes in just before
            // its value. In a sequence each item is a value, and a key here would become an extra
            // element.
            if (v.kind == Value::MAP) fs << kv.first;
            writeClass(fs, kv.second);
        }
        fs << (v.kind == Value::SEQ ? "]" : "}");
    }
}

// ---- readers ---------------------------------------------------------------------------------

Value readPlain(const GxFileStorage* fs, const GxFileNode* n) {
    switch (GX_NODE_TYPE(n->tag)) {
    case GX_NODE_INT:
        return Value::Int(gxReadInt(n));
    case GX_NODE_REAL:
        return Value::Real(gxReadReal(n));
    case GX_NODE_STRING:
        return Value::Str(gxReadString(n));
    default: {
        // Whatever is neither a scalar nor a sequence becomes a map, so a node without a value
        // would show up as an empty map and fail the comparison with a scalar.
        bool seq = GX_NODE_IS_SEQ(n->tag);
        Value r(seq ? Value::SEQ : Value::MAP);
        r.flow = GX_NODE_IS_FLOW(n->tag);
        for (int i = 0; i < gxGetFileNodeCount(n); i++) {
            const GxFileNode* e = gxGetFileNode(n, i);
            if (!seq) {
                // Compares pointers: looking up the key must give the very node that the index
                // gave, not just an equal one. It is an EXPECT because the fatal ASSERT macros
                // return without a value, which doesn't compile in a function that returns one.
                EXPECT_EQ(gxGetFileNodeByName(fs, n, e->name), e);
            }
            r.items.push_back({seq ? "" : gxGetFileNodeName(e), readPlain(fs, e)});
        }
        return r;
    }
    }
}

// Builds the same shape as readPlain, with empty names for sequence elements, so one comparison
// serves both interfaces.
Value readClass(const gx::FileNode& n) {
    switch (n.type()) {
    case gx::FileNode::INT:
        return Value::Int((int)n);
    case gx::FileNode::REAL:
        return Value::Real((double)n);
    case gx::FileNode::STRING:
        return Value::Str((std::string)n);
    default: {
        Value r(n.isSeq() ? Value::SEQ : Value::MAP);
        r.flow = n.isFlow();
        for (auto it = n.begin(); it != n.end(); ++it)
            r.items.push_back({n.isSeq() ? "" : (*it).name(), readClass(*it)});
        return r;
    }
    }
}

// ---- the table ---------------------------------------------------------------------------------

const char* const kTestString =
    "vw wv23424rt\"&amp;&lt;&gt;&amp;&apos;@#$@$%$%&%IJUKYILFD@#$@%$&*&() ";

// Each document is a name for the failure trace and a map that stands for the root. The values sit
// where text formats tend to lose something: integers at both limits, reals that look integral or
// have no digits, strings that look like numbers or markup, and empty or deeply nested
// collections.
std::vector<std::pair<std::string, Value>> documents() {
    using V = Value;
    double inf = std::numeric_limits<double>::infinity();
    return {
        {"ints", V::Map({{"zero", V::Int(0)},
                         {"min", V::Int(INT_MIN)},
                         {"max", V::Int(INT_MAX)},
                         {"neg", V::Int(-3435345)}})},
        {"reals", V::Map({{"tiny", V::Real(1e-13)},
                          {"pi", V::Real(3.141592653589793)},
                          {"integral", V::Real(2.0)},
                          {"negzero", V::Real(-0.0)},
                          {"denormal", V::Real(4.9406564584124654e-324)},
                          {"huge", V::Real(1.7976931348623157e308)},
                          {"third", V::Real(1.0 / 3)},
                          {"inf", V::Real(-inf)},
                          {"nan", V::Real(std::nan(""))}})},
        {"strings", V::Map({{"test", V::Str(kTestString)},
                            {"empty", V::Str("")},
                            {"blanks", V::Str("  lead and trail  ")},
                            {"numeric", V::Str("12")},
                            {"realish", V::Str("1e5")},
                            {"nanish", V::Str(".nan")},
                            {"dashes", V::Str("2-502 2-029 3egegeg")},
                            {"yaml", V::Str("- a: b # c, [d] {e}")},
                            {"xml", V::Str("<a kind=\"seq\">&#10;</a>")},
                            {"controls", V::Str("tab\tnew\nline\rbell\x07")},
                            {"backslash", V::Str("C:\\dir\\")},
                            {"utf8", V::Str("gr\xC3\xBC\xC3\x9F")},
                            {"path", V::Str("images/img_01.png")}})},
        {"collections",
         V::Map(
             {{"empty_seq", V::Seq({})},
              {"empty_map", V::Map({})},
              {"empty_flow_seq", V::Seq({}, true)},
              {"empty_flow_map", V::Map({}, true)},
              {"one_int", V::Seq({V::Int(7)})},
              {"one_str", V::Seq({V::Str("x")}, true)},
              {"one_seq", V::Seq({V::Seq({})})},
              {"list",
               V::Seq({V::Real(1e-13), V::Int(2), V::Real(3.141592653589793), V::Int(-3435345),
                       V::Str("2-502 2-029 3egegeg"),
                       V::Map({{"month", V::Int(12)}, {"day", V::Int(31)}, {"year", V::Int(1969)}},
                              true)})},
              {"map",
               V::Map({{"x", V::Int(1)},
                       {"lbp", V::Seq({V::Int(0), V::Int(1), V::Int(1), V::Int(0)}, true)}})},
              {"mixed", V::Seq({V::Int(1), V::Seq({V::Int(2), V::Seq({V::Str("3")}, true)}),
                                V::Int(4), V::Map({{"k", V::Seq({})}})})}})},
        {"nested",
         V::Map(
             {{"a",
               V::Map({{"b", V::Map({{"c", V::Seq({V::Map({{"d", V::Seq({V::Int(1)})}})})}})}})}})},
    };
}

// Every combination of dialect, writing interface and reading interface.
class PersistRoundTrip : public ::testing::TestWithParam<std::tuple<const char*, bool, bool>> {};

TEST_P(PersistRoundTrip, DocumentsComeBackUnchanged) {
    // Each parameter is a file extension, which picks the dialect, and two flags that pick the
    // interfaces.
    auto [ext, class_writer, class_reader] = GetParam();
    for (const auto& doc : documents()) {
        SCOPED_TRACE(doc.first);
        std::string text;
        if (class_writer) {
            // With MEMORY set nothing is written to disk; the extension given in place of a file
            // name only selects XML or YAML.
            gx::FileStorage fs(ext, gx::FileStorage::WRITE | gx::FileStorage::MEMORY);
            ASSERT_TRUE(fs.isOpened());
            // The storage already supplies the root map, so only its items are written. Passing
            // doc.second itself would try to open another collection without a key.
            for (const auto& kv : doc.second.items) {
                fs << kv.first;
                writeClass(fs, kv.second);
            }
            text = fs.releaseAndGetString();
        } else {
            GxFileStorage* fs =
                gxOpenFileStorage(ext, nullptr, GX_STORAGE_WRITE | GX_STORAGE_MEMORY);
            ASSERT_NE(fs, nullptr);
            for (const auto& kv : doc.second.items) writePlain(fs, kv.first.c_str(), kv.second);
            // text is a std::string and holds its own copy, so it stays valid after the storage is
            // released on the next line.
            text = gxGetFileStorageText(fs);
            gxReleaseFileStorage(&fs);
        }
        // Adds the whole written text to a failure message, next to the document's name.
        SCOPED_TRACE(text);
        // Checks that the extension really chose the dialect: XML output starts with an angle
        // bracket and YAML output doesn't. The reader below gets no extension, only the text.
        EXPECT_EQ(text[0] == '<', std::string(ext) == ".xml");
        gx::FileStorage fs(text, gx::FileStorage::READ | gx::FileStorage::MEMORY);
        ASSERT_TRUE(fs.isOpened());
        Value back = class_reader ? readClass(fs.root()) : readPlain(*fs, gxGetRootFileNode(*fs));
        std::string path;
        EXPECT_TRUE(same(doc.second, back, path)) << "first difference at " << path;
    }
}

// Two dialects, two writers and two readers give eight runs of the test.
INSTANTIATE_TEST_SUITE_P(All, PersistRoundTrip,
                         ::testing::Combine(::testing::Values(".xml", ".yml"), ::testing::Bool(),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             // Adding 1 to the pointer skips the dot, which isn't allowed in a
                             // test name: ".xml" with both flags set becomes
                             // xml_ClassWriter_ClassReader.
                             return std::string(std::get<0>(info.param) + 1) +
                                    (std::get<1>(info.param) ? "_ClassWriter" : "_PlainWriter") +
                                    (std::get<2>(info.param) ? "_ClassReader" : "_PlainReader");
                         });

} // namespace
