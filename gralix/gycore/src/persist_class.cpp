// Class interface of the file storage over the plain calls.
#include <algorithm>
#include <cctype>
#include <utility>

#include "gycore/persistence.hpp"
#include "persist_impl.hpp"

namespace gx {

namespace {

// Backs the class interface with the plain gx calls and adds the state machine behind the <<
// writer. Each value written here passes through openedWriter, which raises when no storage is
// open, and an empty name is handed on as null. In the << path, state tells whether a key or a
// value is due, structs holds the open brackets and elname the key waiting for its value. Reading
// goes through FileNode and FileNodeIterator, which pair a storage pointer with a node pointer and
// do not keep the storage alive.
const char* nameOrNull(const std::string& name) {
    return name.empty() ? nullptr : name.c_str();
}

GxFileStorage* openedWriter(FileStorage& fs) {
    if (!fs.isOpened()) GX_ERROR(GX_ERR_BAD_ARG, "The file storage is not opened");
    return fs.fs;
}

} // namespace

// ---- FileStorage --------------------------------------------------------------------------

FileStorage::FileStorage() : fs(nullptr), state(UNDEFINED) {}

FileStorage::FileStorage(const std::string& filename, int flags) : FileStorage() {
    open(filename, flags);
}

// Takes over fs_, which the destructor releases like a storage opened here. The root node is null
// for a writer, so that test tells the modes apart; a reader stays UNDEFINED.
FileStorage::FileStorage(GxFileStorage* fs_) : FileStorage() {
    fs = fs_;
    if (fs && gxGetRootFileNode(fs) == nullptr) state = NAME_EXPECTED + INSIDE_MAP;
}

// The default constructor runs first because the assignment calls release(), which needs a valid
// fs and state.
FileStorage::FileStorage(FileStorage&& other) noexcept : FileStorage() {
    *this = std::move(other);
}

FileStorage& FileStorage::operator=(FileStorage&& other) noexcept {
    // Without this test a self-move would release the storage it is meant to keep.
    if (this != &other) {
        try {
            // The function is noexcept, so an exception leaving release() would end the program.
            release();
        } catch (const Exception&) {
        }
        std::swap(fs, other.fs);
        elname.swap(other.elname);
        structs.swap(other.structs);
        std::swap(state, other.state);
    }
    return *this;
}

FileStorage::~FileStorage() {
    // An error raised while closing is dropped here. A caller that has to see it must call
    // release() itself beforehand.
    try {
        release();
    } catch (const Exception&) {
    }
}

bool FileStorage::open(const std::string& filename, int flags) {
    // The previous storage is closed first, so it is gone even when the new file cannot be opened.
    release();
    fs = gxOpenFileStorage(filename.c_str(), nullptr, flags);
    if (fs && (flags & GX_STORAGE_MODE_MASK) == WRITE) state = NAME_EXPECTED + INSIDE_MAP;
    return fs != nullptr;
}

void FileStorage::release() {
    // The << state is reset before the closing call, so it is clean even if that call raises.
    elname.clear();
    structs.clear();
    state = UNDEFINED;
    gxReleaseFileStorage(&fs);
}

std::string FileStorage::releaseAndGetString() {
    // The text has to be fetched before release() gives up the storage it comes from.
    std::string text = gxGetFileStorageText(openedWriter(*this));
    release();
    return text;
}

FileNode FileStorage::getFirstTopLevelNode() const {
    return root()[0];
}

FileNode FileStorage::root(int streamidx) const {
    // The node is null for a writer and for any stream index other than 0.
    return FileNode(fs, gxGetRootFileNode(fs, streamidx));
}

FileNode FileStorage::operator[](const std::string& nodename) const {
    return root()[nodename];
}

FileNode FileStorage::operator[](const char* nodename) const {
    return root()[nodename];
}

void FileStorage::writeRaw(const std::string& fmt, const uchar* vec, size_t len) {
    // len counts bytes while the plain call takes records: with 8-byte records, 24 bytes make 3
    // records and 20 bytes raise an error.
    size_t elem = (size_t)gxCalcElemSize(fmt.c_str());
    if (len % elem) GX_ERROR(GX_ERR_BAD_ARG, "The length is not a whole number of records");
    // The record count is passed as an int below, so a larger one would be cut by the cast.
    if (len / elem > (size_t)INT_MAX) GX_ERROR(GX_ERR_OUT_OF_RANGE, "Too much raw data");
    gxWriteRawData(openedWriter(*this), vec, (int)(len / elem), fmt.c_str());
}

void FileStorage::writeObj(const std::string& name, const void* obj) {
    gxWrite(openedWriter(*this), nameOrNull(name), obj);
}

std::string FileStorage::getDefaultObjectName(const std::string& filename) {
    return persist::defaultObjectName(filename);
}

// ---- FileNode -------------------------------------------------------------------------------

FileNode FileNode::operator[](const std::string& nodename) const {
    return (*this)[nodename.c_str()];
}

FileNode FileNode::operator[](const char* nodename) const {
    // The node test matters: gxGetFileNodeByName takes a null map as the root, so a lookup below a
    // missing node would otherwise search the top level.
    return FileNode(fs, node ? gxGetFileNodeByName(fs, node, nodename) : nullptr);
}

FileNode FileNode::operator[](int i) const {
    return FileNode(fs, gxGetFileNode(node, i));
}

FileNode::operator std::string() const {
    // A missing node gives the empty default and a node that is not a string gives null; both end
    // as an empty string.
    const char* s = gxReadString(node, "");
    return s ? s : "";
}

FileNodeIterator FileNode::begin() const {
    return FileNodeIterator(fs, node, 0);
}

FileNodeIterator FileNode::end() const {
    return FileNodeIterator(fs, node, size());
}

void FileNode::readRaw(const std::string& fmt, uchar* vec, size_t len) const {
    // len is in bytes and the division drops an incomplete last record, so 20 bytes with 8-byte
    // records read at most 2.
    begin().readRaw(fmt, vec, len / (size_t)gxCalcElemSize(fmt.c_str()));
}

void* FileNode::readObj() const {
    return gxRead(const_cast<GxFileStorage*>(fs), const_cast<GxFileNode*>(node));
}

// ---- FileNodeIterator ----------------------------------------------------------------------

FileNodeIterator::FileNodeIterator(const GxFileStorage* fs_, const GxFileNode* node, size_t ofs)
    : fs(fs_), container(node), index(0), count(gxGetFileNodeCount(node)) {
    // The minimum is taken in size_t, so an offset beyond the end lands on the end instead of
    // wrapping in the cast.
    index = (int)std::min(ofs, (size_t)count);
}

FileNodeIterator& FileNodeIterator::operator+=(int ofs) {
    // The sum is formed in long long so it cannot overflow, then clamped: from index 3 of 5, += 10
    // gives 5 and += -10 gives 0.
    long long i = (long long)index + ofs;
    index = (int)std::max(0LL, std::min(i, (long long)count));
    return *this;
}

FileNodeIterator& FileNodeIterator::readRaw(const std::string& fmt, uchar* vec, size_t maxCount) {
    int fields = persist::rawFieldCount(fmt.c_str());
    // index and count are in scalar values, not records. With 10 values, index 2 and 3 fields per
    // record, 8 / 3 gives 2 records, index moves to 8 and the last 2 values stay unread.
    size_t records = std::min(maxCount, (size_t)((count - index) / fields));
    persist::readRawValues(fs, container, index, (int)(records * fields), vec, fmt.c_str());
    index += (int)(records * fields);
    return *this;
}

// ---- writing ---------------------------------------------------------------------------------

void write(FileStorage& fs, const std::string& name, int value) {
    gxWriteInt(openedWriter(fs), nameOrNull(name), value);
}

void write(FileStorage& fs, const std::string& name, float value) {
    // Nine significant digits are enough for any finite float to read back unchanged.
    persist::writeScalarToken(openedWriter(fs), nameOrNull(name), persist::formatReal(value, 9));
}

void write(FileStorage& fs, const std::string& name, double value) {
    gxWriteReal(openedWriter(fs), nameOrNull(name), value);
}

void write(FileStorage& fs, const std::string& name, const std::string& value) {
    gxWriteString(openedWriter(fs), nameOrNull(name), value.c_str());
}

void checkValueState(FileStorage& fs) {
    // Called only for its check; the returned pointer is not needed.
    openedWriter(fs);
    if (fs.state == FileStorage::NAME_EXPECTED + FileStorage::INSIDE_MAP)
        GX_ERROR(GX_ERR_BAD_ARG, "No element name has been given");
}

void valueWritten(FileStorage& fs) {
    // Inside a map a key is due after each value; in a sequence the state stays VALUE_EXPECTED.
    if (fs.state & FileStorage::INSIDE_MAP)
        fs.state = FileStorage::NAME_EXPECTED + FileStorage::INSIDE_MAP;
    fs.elname.clear();
}

FileStorage& operator<<(FileStorage& fs, const std::string& str) {
    GxFileStorage* w = openedWriter(fs);
    char c = str.empty() ? '\0' : str[0];
    // Closing brackets are tested first because a map that is about to end also expects a key. A
    // string value that begins with one must therefore go through write() instead.
    if (c == '}' || c == ']') {
        if (str.size() != 1 || fs.structs.empty() || fs.structs.back() != (c == '}' ? '{' : '['))
            GX_ERROR(GX_ERR_BAD_ARG, "A closing bracket does not match the open structure");
        // A key is still waiting for its value, as in "a" followed directly by "}".
        if (fs.state == FileStorage::VALUE_EXPECTED + FileStorage::INSIDE_MAP)
            GX_ERROR(GX_ERR_BAD_ARG, "A key has no value");
        gxEndWriteStruct(w);
        fs.structs.pop_back();
        // The state comes from the structure that is now innermost; the top level counts as a map.
        fs.state = fs.structs.empty() || fs.structs.back() == '{'
                       ? FileStorage::NAME_EXPECTED + FileStorage::INSIDE_MAP
                       : FileStorage::VALUE_EXPECTED;
        fs.elname.clear();
    } else if (fs.state == FileStorage::NAME_EXPECTED + FileStorage::INSIDE_MAP) {
        if (!(std::isalpha((unsigned char)c) || c == '_'))
            GX_ERROR(GX_ERR_BAD_ARG, "A key must start with a letter or '_'");
        fs.elname = str;
        fs.state = FileStorage::VALUE_EXPECTED + FileStorage::INSIDE_MAP;
    } else if (c == '{' || c == '[') {
        // The text after the bracket may hold a colon for flow style and then a type name: "{: abc
        // " gives flow and the type "abc".
        bool flow = str.size() > 1 && str[1] == ':';
        std::string type = str.substr(flow ? 2 : 1);
        type.erase(0, type.find_first_not_of(' '));
        // For a text of spaces only, the line above has emptied it; npos + 1 is 0 here, so this
        // erase is valid too.
        type.erase(type.find_last_not_of(' ') + 1);
        int flags = (c == '{' ? GX_NODE_MAP : GX_NODE_SEQ) | (flow ? GX_NODE_FLOW : 0);
        gxStartWriteStruct(w, nameOrNull(fs.elname), flags, type.empty() ? nullptr : type.c_str());
        // Pushed only after the start call has returned, so an error there leaves the bracket
        // stack unchanged.
        fs.structs.push_back(c);
        fs.state = c == '{' ? FileStorage::NAME_EXPECTED + FileStorage::INSIDE_MAP
                            : FileStorage::VALUE_EXPECTED;
        fs.elname.clear();
    } else {
        write(fs, fs.elname, str);
        valueWritten(fs);
    }
    return fs;
}

// ---- reading ---------------------------------------------------------------------------------

void read(const FileNode& node, int& value, int default_value) {
    value = gxReadInt(node.node, default_value);
}

void read(const FileNode& node, float& value, float default_value) {
    value = (float)gxReadReal(node.node, default_value);
}

void read(const FileNode& node, double& value, double default_value) {
    value = gxReadReal(node.node, default_value);
}

void read(const FileNode& node, std::string& value, const std::string& default_value) {
    // The default replaces only an empty node; a number or a filled collection gives an empty
    // string.
    value = node.empty() ? default_value : (std::string)node;
}

} // namespace gx
