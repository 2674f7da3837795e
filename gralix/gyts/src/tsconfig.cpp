// Configuration storage: a small YAML subset read and written by hand.
#include "gyts/tsconfig.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "gycore/persistence.h"

// Holds test parameters as named sections of key and value pairs, where a value is a number, a
// string or a list nested up to the rows of a table. Reading and writing go through the library's
// file storage: convertNode turns its nodes into GxTsNode values and writeNode does the reverse.
// Sections and keys keep the order in which they were first added, and read goes through the same
// begin_section and set that tests use to write defaults. load and parse share read, and save and
// to_text share write.
GxTsNode GxTsNode::of_int(int64_t v) {
    GxTsNode n;
    n.kind = INT;
    n.i = v;
    return n;
}
GxTsNode GxTsNode::of_real(double v) {
    GxTsNode n;
    n.kind = REAL;
    n.real = v;
    return n;
}
GxTsNode GxTsNode::of_string(const std::string& s) {
    GxTsNode n;
    n.kind = STRING;
    n.str = s;
    return n;
}
GxTsNode GxTsNode::of_seq(std::vector<GxTsNode> items) {
    GxTsNode n;
    n.kind = SEQ;
    n.seq = std::move(items);
    return n;
}

// A linear search that returns null when the section or the key is absent. The pointer refers to
// the stored value and may dangle once entries or sections are added.
const GxTsNode* GxTsStorage::find(const std::string& section, const std::string& key) const {
    for (const Section& s : sections)
        if (s.name == section)
            for (const auto& e : s.entries)
                if (e.first == key) return &e.second;
    return nullptr;
}

// Finds or creates the section, which keeps section names unique. The pointer is good until
// another section is added, since the vector may then move its elements.
GxTsStorage::Section* GxTsStorage::section_of(const std::string& section) {
    for (Section& s : sections)
        if (s.name == section) return &s;
    sections.push_back({section, {}});
    return &sections.back();
}

void GxTsStorage::begin_section(const std::string& section) {
    section_of(section);
}

// A key that exists keeps its place and gets the new value, so when a key is set twice the last
// value counts.
void GxTsStorage::set(const std::string& section, const std::string& key, GxTsNode value) {
    Section* target = section_of(section);
    for (auto& e : target->entries)
        if (e.first == key) {
            e.second = std::move(value);
            return;
        }
    target->entries.emplace_back(key, std::move(value));
}

namespace {

// Converts one value node of the library's storage at a nesting depth (0: a parameter);
// false for a kind the configuration does not hold (maps, sequences nested deeper than
// the rows of a table).
bool convertNode(const GxFileNode* node, int depth, GxTsNode* out) {
    switch (GX_NODE_TYPE(node->tag)) {
    case GX_NODE_INT:
        *out = GxTsNode::of_int(gxReadInt(node));
        return true;
    case GX_NODE_REAL:
        *out = GxTsNode::of_real(gxReadReal(node));
        return true;
    case GX_NODE_STRING:
        *out = GxTsNode::of_string(gxReadString(node, ""));
        return true;
    case GX_NODE_SEQ: {
        // A parameter is at depth 0 and the rows of a table at depth 1, so [[1, 2], [3, 4]] is
        // accepted while a list inside a row, at depth 2, is refused.
        if (depth > 1) return false;
        std::vector<GxTsNode> items(gxGetFileNodeCount(node));
        for (size_t i = 0; i < items.size(); i++)
            if (!convertNode(gxGetFileNode(node, (int)i), depth + 1, &items[i])) return false;
        *out = GxTsNode::of_seq(items);
        return true;
    }
    }
    return false;
}

void writeNode(GxFileStorage* fs, const char* key, const GxTsNode& n) {
    switch (n.kind) {
    case GxTsNode::INT:
        // Values are held in 64 bits but written as int, so larger ones are clamped to the nearest
        // limit rather than wrapped.
        gxWriteInt(fs, key, (int)std::min<int64_t>(std::max<int64_t>(n.i, INT_MIN), INT_MAX));
        break;
    case GxTsNode::REAL:
        gxWriteReal(fs, key, n.real);
        break;
    case GxTsNode::STRING:
        gxWriteString(fs, key, n.str.c_str(), 1);
        break;
    case GxTsNode::SEQ:
        gxStartWriteStruct(fs, key, GX_NODE_SEQ | GX_NODE_FLOW);
        // Items of a sequence have no key, hence the null; rows of a table recurse into this same
        // branch.
        for (const GxTsNode& item : n.seq) writeNode(fs, nullptr, item);
        gxEndWriteStruct(fs);
        break;
    }
}

} // namespace

// Adds the contents of the source to what the storage already holds. On failure error, if given,
// receives a message starting with name, and sections read before the faulty entry remain.
bool GxTsStorage::read(const char* source, int flags, const std::string& name, std::string* error) {
    auto fail = [&](const std::string& msg) {
        if (error) *error = name + ": " + msg;
        return false;
    };
    GxFileStorage* fs = nullptr;
    try {
        fs = gxOpenFileStorage(source, nullptr, GX_STORAGE_READ | flags);
    } catch (const gx::Exception& e) {
        return fail(e.err);
    }
    if (!fs) return fail("cannot open the configuration file");
    // The storage is released on every way out of the function, including the early returns from
    // the loops.
    std::unique_ptr<GxFileStorage, void (*)(GxFileStorage*)> keep(
        fs, [](GxFileStorage* f) { gxReleaseFileStorage(&f); });
    const GxFileNode* root = gxGetRootFileNode(fs, 0);
    for (int i = 0; root && i < gxGetFileNodeCount(root); i++) {
        const GxFileNode* section = gxGetFileNode(root, i);
        std::string section_name = gxGetFileNodeName(section);
        if (GX_NODE_TYPE(section->tag) != GX_NODE_MAP)
            return fail("\"" + section_name + "\" is not a map of test parameters");
        // The section is created before its entries are read, so an empty map still leaves a
        // section behind.
        begin_section(section_name);
        for (int j = 0; j < gxGetFileNodeCount(section); j++) {
            const GxFileNode* entry = gxGetFileNode(section, j);
            GxTsNode value;
            if (!convertNode(entry, 0, &value))
                return fail("\"" + section_name + "." + gxGetFileNodeName(entry) +
                            "\" is neither a number, a string nor a list or table of those");
            set(section_name, gxGetFileNodeName(entry), value);
        }
    }
    return true;
}

bool GxTsStorage::parse(const std::string& text, const std::string& name, std::string* error) {
    return read(text.c_str(), GX_STORAGE_MEMORY, name, error);
}

bool GxTsStorage::load(const std::string& path, std::string* error) {
    return read(path.c_str(), 0, path, error);
}

void GxTsStorage::write(GxFileStorage* fs) const {
    for (const Section& s : sections) {
        gxStartWriteStruct(fs, s.name.c_str(), GX_NODE_MAP);
        for (const auto& e : s.entries) writeNode(fs, e.first.c_str(), e.second);
        gxEndWriteStruct(fs);
    }
}

// Writes into memory as YAML. The returned string is built before keep releases the storage it is
// taken from.
std::string GxTsStorage::to_text() const {
    GxFileStorage* fs = gxOpenFileStorage(
        "", nullptr, GX_STORAGE_WRITE | GX_STORAGE_MEMORY | GX_STORAGE_FORMAT_YAML);
    std::unique_ptr<GxFileStorage, void (*)(GxFileStorage*)> keep(
        fs, [](GxFileStorage* f) { gxReleaseFileStorage(&f); });
    write(fs);
    return gxGetFileStorageText(fs);
}

bool GxTsStorage::save(const std::string& path, std::string* error) const {
    try {
        GxFileStorage* fs = gxOpenFileStorage(path.c_str(), nullptr, GX_STORAGE_WRITE);
        if (!fs) {
            if (error) *error = "cannot write configuration file " + path;
            return false;
        }
        // The inner block releases the storage when writing throws and passes the exception on to
        // the handler that fills error.
        try {
            write(fs);
        } catch (...) {
            gxReleaseFileStorage(&fs);
            throw;
        }
        // Released by hand inside the outer block, so that a library exception raised while the
        // file is being finished is reported as a failed save. From a smart pointer's destructor
        // it would end the program.
        gxReleaseFileStorage(&fs);
    } catch (const gx::Exception& e) {
        if (error) *error = path + ": " + e.err;
        return false;
    }
    return true;
}
