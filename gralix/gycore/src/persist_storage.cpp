// Opening and closing file storages, and the checked writing calls over the emitters.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "gycore/datastruct.h"
#include "persist_impl.hpp"

using namespace gx::persist;

namespace {

// Only s is lowered, so the suffix must be given in lower case: "A.YML" matches ".yml", but
// nothing matches ".YML".
bool endsWithNoCase(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; i++)
        if (std::tolower((unsigned char)s[s.size() - n + i]) != suffix[i]) return false;
    return true;
}

bool isYamlName(const std::string& name) {
    return endsWithNoCase(name, ".yml") || endsWithNoCase(name, ".yaml");
}

bool readWholeFile(const char* filename, std::string& text) {
    FILE* f = std::fopen(filename, "rb");
    if (!f) return false;
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
    // On failure text may already hold part of the file.
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// Chooses the parser by the first character after an optional UTF-8 byte order mark and white
// space: '<' means XML, anything else YAML. The index serves only this choice; the parser gets the
// whole text, mark and blanks included.
void parseText(GxFileStorage* fs, std::string_view text) {
    size_t i = 0;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
    while (i < text.size() && std::isspace((unsigned char)text[i])) i++;
    if (i == text.size()) parseError(fs, 1, "the file is empty");
    // The line reported is one more than the number of newlines before the NUL.
    if (size_t nul = text.find('\0'); nul != std::string_view::npos)
        parseError(fs, 1 + (int)std::count(text.begin(), text.begin() + nul, '\n'),
                   "the file holds a NUL character");
    if (text[i] == '<')
        parseXml(fs, text);
    else
        parseYaml(fs, text);
}

// A writer passes through two states: emitter set while it accepts output, and emitter null once
// finish has run. Writing calls go through here before they touch the emitter or the levels.
GxFileStorage* writerOf(GxFileStorage* fs) {
    if (!fs) GX_ERROR(GX_ERR_NULL_POINTER, "Invalid pointer to the file storage");
    if (!fs->writer) GX_ERROR(GX_ERR_BAD_ARG, "The file storage is opened for reading");
    if (!fs->emitter) GX_ERROR(GX_ERR_BAD_ARG, "The file storage is finished");
    return fs;
}

bool isNameChar(char c) {
    return std::isalnum((unsigned char)c) || c == '_' || c == '-' || c == '.';
}

// Checks the name of a new element against the open structure; returns null inside a
// sequence.
const char* checkName(GxFileStorage* fs, const char* name) {
    // Must run while the parent is still the last level, before a new structure is pushed. Keys
    // are kept per level, so two different maps may use the same name.
    GxFileStorage::Level& level = fs->levels.back();
    if (level.seq) {
        if (name && *name) GX_ERROR(GX_ERR_BAD_ARG, "Elements of a sequence take no name");
        return nullptr;
    }
    if (!name || !*name) GX_ERROR(GX_ERR_BAD_ARG, "An element of a map needs a name");
    bool ok = (std::isalpha((unsigned char)name[0]) || name[0] == '_') && std::strcmp(name, "_");
    for (const char* p = name; ok && *p; p++) ok = isNameChar(*p);
    if (!ok)
        GX_ERROR(GX_ERR_BAD_ARG, "A name must start with a letter or '_' and hold only letters, "
                                 "digits, '_', '-' and '.' (and not be \"_\")");
    // The insertion is both the test and the record, so a name is taken from here on.
    if (!level.keys.insert(name).second)
        GX_ERROR(GX_ERR_BAD_ARG, gx::format("Duplicate key \"%s\"", name).c_str());
    return name;
}

void checkTypeName(const char* type_name) {
    bool ok = *type_name != '\0';
    for (const char* p = type_name; ok && *p; p++) ok = isNameChar(*p);
    if (!ok) GX_ERROR(GX_ERR_BAD_ARG, "A type name holds only letters, digits, '_', '-' and '.'");
}

// Closes every open structure and ends the document.
void finish(GxFileStorage* fs) {
    if (!fs->emitter) return;
    // The bottom level is the document's root map, which was not opened by startStruct and is
    // ended by end() instead.
    while (fs->levels.size() > 1) {
        fs->emitter->endStruct();
        fs->levels.pop_back();
    }
    fs->emitter->end();
    // Dropping the emitter marks the storage as finished, which makes a second finish do nothing
    // and writerOf refuse further output.
    fs->emitter.reset();
}

} // namespace

namespace gx {
namespace persist {

// The token goes out as given, so strings must already have passed through the emitter's quote, as
// in gxWriteString.
void writeScalarToken(GxFileStorage* fs, const char* name, std::string_view token) {
    writerOf(fs);
    fs->emitter->scalar(checkName(fs, name), token);
}

bool insideSequence(const GxFileStorage* fs) {
    // The writer test must come first: a storage opened for reading has no levels, and back()
    // needs at least one. A finished writer has only its root map left and gives false.
    return fs && fs->writer && fs->levels.back().seq;
}

std::string defaultObjectName(const std::string& path) {
    // Cutting the directory first keeps a dot in a folder name from being taken for the extension.
    // "out/my-model.v2.xml" becomes "my-model.v2", then "my_model_v2"; "3d.yml" becomes "_3d".
    size_t slash = path.find_last_of("/\\");
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    if (dot != std::string::npos) base.erase(dot);
    for (char& c : base)
        if (!std::isalnum((unsigned char)c) && c != '_') c = '_';
    if (base.empty() || std::isdigit((unsigned char)base[0])) base.insert(0, "_");
    return base;
}

} // namespace persist
} // namespace gx

// Bad arguments and parse errors throw, while a file that cannot be opened or read gives null.
// With GX_STORAGE_MEMORY, filename is the document text itself when reading; when writing, it only
// helps to choose the format.
GxFileStorage* gxOpenFileStorage(const char* filename, GxMemStorage* memstorage, int flags,
                                 const char* encoding) {
    if (!filename) GX_ERROR(GX_ERR_NULL_POINTER, "The file name is null");
    if (encoding) GX_ERROR(GX_ERR_BAD_ARG, "Encodings are not supported");
    int mode = flags & GX_STORAGE_MODE_MASK;
    if (mode != GX_STORAGE_READ && mode != GX_STORAGE_WRITE)
        GX_ERROR(GX_ERR_BAD_ARG, "The storage opens for reading or for writing");
    // Held by a unique_ptr so that an exception from the parser frees the half-built storage;
    // release() hands it to the caller.
    std::unique_ptr<GxFileStorage> fs(new GxFileStorage);
    fs->memory = (flags & GX_STORAGE_MEMORY) != 0;
    fs->filename = fs->memory ? "" : filename;
    fs->memstorage = memstorage;
    fs->root.tag = GX_NODE_MAP | GX_NODE_EMPTY;
    fs->root.line = 1;
    if (mode == GX_STORAGE_READ) {
        std::string file_text;
        if (!fs->memory && !readWholeFile(filename, file_text)) return nullptr;
        // The view refers to the caller's string or to the local file_text, which is gone after
        // the return.
        parseText(fs.get(), fs->memory ? std::string_view(filename) : file_text);
        return fs.release();
    }
    fs->writer = true;
    if (!fs->memory && !(fs->file = std::fopen(filename, "wb"))) return nullptr;
    fs->sink.reset(new Sink(fs->file));
    int format = flags & GX_STORAGE_FORMAT_MASK;
    bool yaml = format == GX_STORAGE_FORMAT_YAML ||
                (format == GX_STORAGE_FORMAT_AUTO && isYamlName(filename));
    fs->emitter = yaml ? makeYamlEmitter(*fs->sink) : makeXmlEmitter(*fs->sink);
    // The root level is a map, so top-level elements need names and have their duplicates checked
    // like those of any other map.
    fs->levels.push_back({false, {}});
    fs->emitter->begin();
    return fs.release();
}

GxFileStorage::~GxFileStorage() {
    // Frees only the storage made by objectStorage; one passed in by the caller stays the
    // caller's. Objects placed in the own storage end here with it.
    if (own_memstorage) gxReleaseMemStorage(&own_memstorage);
}

namespace gx {
namespace persist {

// The caller's storage takes precedence. Otherwise one is created at the first request and shared
// by later ones, so a file without such objects creates none.
GxMemStorage* objectStorage(GxFileStorage* fs) {
    if (fs->memstorage) return fs->memstorage;
    if (!fs->own_memstorage) fs->own_memstorage = gxCreateMemStorage(0);
    return fs->own_memstorage;
}

} // namespace persist
} // namespace gx

void gxReleaseFileStorage(GxFileStorage** pfs) {
    if (!pfs || !*pfs) return;
    std::unique_ptr<GxFileStorage> fs(*pfs);
    *pfs = nullptr;
    // Readers have nothing to flush or close.
    if (!fs->writer) return;
    finish(fs.get());
    // The sink is flushed before fclose, which can itself fail while writing buffered data. The
    // file is closed even after a failed flush, and the error is raised last, when the caller's
    // pointer is already null.
    bool ok = fs->sink->flush();
    if (fs->file && std::fclose(fs->file) != 0) ok = false;
    if (!ok)
        GX_ERROR(GX_ERR_GENERAL,
                 gx::format("Could not write the file %s", fs->filename.c_str()).c_str());
}

const char* gxGetFileStorageText(const GxFileStorage* cfs) {
    GxFileStorage* fs = const_cast<GxFileStorage*>(cfs);
    if (!fs || !fs->writer || !fs->memory)
        GX_ERROR(GX_ERR_BAD_ARG, "Only a memory writer has a text");
    // Asking for the text ends the document: open structures are closed and later writes are
    // refused. Calling again is allowed and leaves the finished document unchanged.
    finish(fs);
    return fs->sink->text().c_str();
}

const char* gxGetFileStorageName(const GxFileStorage* fs) {
    return fs ? fs->filename.c_str() : "";
}

GxMemStorage* gxGetFileStorageMemStorage(const GxFileStorage* fs) {
    // Gives only the storage passed to gxOpenFileStorage, so the result is null even when
    // objectStorage has created one of its own.
    return fs ? fs->memstorage : nullptr;
}

void gxStartWriteStruct(GxFileStorage* fs, const char* name, int struct_flags,
                        const char* type_name, GxAttrList) {
    writerOf(fs);
    int kind = GX_NODE_TYPE(struct_flags);
    if (kind != GX_NODE_SEQ && kind != GX_NODE_MAP)
        GX_ERROR(GX_ERR_BAD_ARG, "The structure must be GX_NODE_SEQ or GX_NODE_MAP");
    // Checked before checkName, so that a bad type name does not use up the key in the parent map.
    if (type_name) checkTypeName(type_name);
    name = checkName(fs, name);
    fs->emitter->startStruct(name, kind == GX_NODE_SEQ, (struct_flags & GX_NODE_FLOW) != 0,
                             type_name);
    fs->levels.push_back({kind == GX_NODE_SEQ, {}});
}

void gxEndWriteStruct(GxFileStorage* fs) {
    writerOf(fs);
    if (fs->levels.size() <= 1) GX_ERROR(GX_ERR_BAD_ARG, "No structure is open");
    fs->emitter->endStruct();
    fs->levels.pop_back();
}

void gxWriteInt(GxFileStorage* fs, const char* name, int value) {
    writeScalarToken(fs, name, formatInt(value));
}

void gxWriteReal(GxFileStorage* fs, const char* name, double value) {
    writeScalarToken(fs, name, formatReal(value, 17));
}

void gxWriteString(GxFileStorage* fs, const char* name, const char* str, int quote) {
    // Needed although writeScalarToken checks again, because the emitter is used for quoting
    // before that call is made.
    writerOf(fs);
    if (!str) GX_ERROR(GX_ERR_NULL_POINTER, "Null string");
    writeScalarToken(fs, name, fs->emitter->quote(str, quote != 0));
}

void gxWriteComment(GxFileStorage* fs, const char* comment, int eol_comment) {
    writerOf(fs);
    if (!comment) GX_ERROR(GX_ERR_NULL_POINTER, "Null comment");
    fs->emitter->comment(comment, eol_comment != 0);
}
