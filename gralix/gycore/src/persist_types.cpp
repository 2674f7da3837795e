// The registry of persistent types and the object calls over it: write, read, clone,
// save and load.
#include <cctype>
#include <cstring>
#include <mutex>

#include "persist_impl.hpp"

namespace {

// Keeps a process-wide list of type descriptions and uses it to pass an object to the functions of
// its type. gxWrite and gxClone find the type by trying the is_instance functions through
// gxTypeOf, while gxRead takes it from the node. gxSave and gxLoad wrap writing and reading in
// opening and releasing a file storage. One mutex guards the list; it is not held while write,
// read or clone run. A GxTypeInfo pointer handed out here lasts until its type is unregistered.
struct Entry {
    GxTypeInfo info;
    std::string name;
};

// Registered types, latest last. Built on first use, so modules may register from their
// static initialisers in any order.
struct Registry {
    std::mutex mutex;
    std::vector<std::unique_ptr<Entry>> entries;
};

// The static is built at the first call. A static GxType object gets here from its constructor, so
// the registry is complete first and is destroyed after that object, whose destructor still needs
// it.
Registry& registry() {
    static Registry r;
    return r;
}

} // namespace

const char* gxAttrValue(const GxAttrList* attr, const char* attr_name) {
    for (; attr; attr = attr->next)
        for (const char** a = attr->attr; a && a[0]; a += 2)
            if (a[1] && std::strcmp(a[0], attr_name) == 0) return a[1];
    return nullptr;
}

// Copies info into the registry, so the caller's struct and name may be temporary. A null clone is
// accepted here and reported by gxClone when it is needed.
void gxRegisterType(const GxTypeInfo* info) {
    if (!info || !info->type_name || !*info->type_name)
        GX_ERROR(GX_ERR_NULL_POINTER, "A type needs a name");
    if (!info->is_instance || !info->release || !info->read || !info->write)
        GX_ERROR(GX_ERR_BAD_ARG, "A type needs is_instance, release, read and write functions");
    // The YAML writer puts the name after "!" without escaping, and the YAML reader ends a tag at
    // a blank or flow indicator, so a name like "a,b" would come back as "a".
    for (const char* p = info->type_name; *p; p++)
        if (!std::isalnum((unsigned char)*p) && !std::strchr("_-.", *p))
            GX_ERROR(GX_ERR_BAD_ARG, "A type name holds only letters, digits, '_', '-' and '.'");
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const auto& e : r.entries)
        if (e->name == info->type_name)
            GX_ERROR(GX_ERR_BAD_ARG,
                     gx::format("Type \"%s\" is registered already", info->type_name).c_str());
    std::unique_ptr<Entry> e(new Entry{*info, info->type_name});
    // The copied info still points to the caller's string. Entries sit behind unique_ptr and do
    // not move when the vector grows, so this pointer holds for the entry's lifetime.
    e->info.type_name = e->name.c_str();
    r.entries.push_back(std::move(e));
}

void gxUnregisterType(const char* type_name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto it = r.entries.begin(); it != r.entries.end(); ++it)
        if (type_name && (*it)->name == type_name) {
            r.entries.erase(it);
            return;
        }
}

GxTypeInfo* gxFindType(const char* type_name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const auto& e : r.entries)
        if (type_name && e->name == type_name) return &e->info;
    return nullptr;
}

GxTypeInfo* gxTypeOf(const void* struct_ptr) {
    if (!struct_ptr) return nullptr;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Newest first: where two is_instance functions accept the same object, the later registration
    // wins. They run with the mutex held, so they must not call the registry functions, which
    // would lock it again.
    for (auto it = r.entries.rbegin(); it != r.entries.rend(); ++it)
        if ((*it)->info.is_instance(struct_ptr)) return &(*it)->info;
    return nullptr;
}

GxType::GxType(const char* type_name, GxIsInstanceFunc is_instance, GxReleaseFunc release,
               GxReadFunc read, GxWriteFunc write, GxCloneFunc clone) {
    GxTypeInfo ti{};
    ti.header_size = (int)sizeof(GxTypeInfo);
    ti.type_name = type_name;
    ti.is_instance = is_instance;
    ti.release = release;
    ti.read = read;
    ti.write = write;
    ti.clone = clone;
    gxRegisterType(&ti);
    info = gxFindType(type_name);
}

GxType::~GxType() {
    // The name lives inside the entry being erased; gxUnregisterType returns right after the erase
    // without reading it again.
    gxUnregisterType(info->type_name);
}

void gxWrite(GxFileStorage* fs, const char* name, const void* struct_ptr, GxAttrList attributes) {
    if (!struct_ptr) GX_ERROR(GX_ERR_NULL_POINTER, "Null object");
    GxTypeInfo* info = gxTypeOf(struct_ptr);
    if (!info) GX_ERROR(GX_ERR_BAD_ARG, "The object is of no registered type");
    info->write(fs, name, struct_ptr, attributes);
}

void* gxRead(GxFileStorage* fs, GxFileNode* node, GxAttrList*) {
    if (!fs || !node) GX_ERROR(GX_ERR_NULL_POINTER, "Null storage or node");
    if (!GX_NODE_IS_USER(node->tag) || !node->info)
        GX_ERROR(GX_ERR_BAD_ARG, "The node does not hold an object of a registered type");
    return node->info->read(fs, node);
}

void* gxClone(const void* struct_ptr) {
    GxTypeInfo* info = gxTypeOf(struct_ptr);
    if (!info) GX_ERROR(GX_ERR_BAD_ARG, "The object is of no registered type");
    if (!info->clone) GX_ERROR(GX_ERR_BAD_ARG, "The object's type cannot clone");
    return info->clone(struct_ptr);
}

void gxSave(const char* filename, const void* struct_ptr, const char* name, const char* comment,
            GxAttrList attributes) {
    if (!filename || !struct_ptr) GX_ERROR(GX_ERR_NULL_POINTER, "Null file name or object");
    GxFileStorage* fs = gxOpenFileStorage(filename, nullptr, GX_STORAGE_WRITE);
    if (!fs)
        GX_ERROR(GX_ERR_GENERAL, gx::format("Could not open %s for writing", filename).c_str());
    std::string default_name;
    // default_name owns the characters that name points to and has to outlive the gxWrite call.
    if (!name) name = (default_name = gx::persist::defaultObjectName(filename)).c_str();
    try {
        if (comment) gxWriteComment(fs, comment, 0);
        gxWrite(fs, name, struct_ptr, attributes);
    } catch (...) {
        gxReleaseFileStorage(&fs);
        throw;
    }
    gxReleaseFileStorage(&fs);
}

void* gxLoad(const char* filename, GxMemStorage* memstorage, const char* name,
             std::string* real_name) {
    if (!filename) GX_ERROR(GX_ERR_NULL_POINTER, "Null file name");
    std::unique_ptr<GxFileStorage, void (*)(GxFileStorage*)> fs(
        gxOpenFileStorage(filename, memstorage, GX_STORAGE_READ),
        [](GxFileStorage* f) { gxReleaseFileStorage(&f); });
    if (!fs) return nullptr;
    GxFileNode* node = nullptr;
    if (name) {
        node = gxGetFileNodeByName(fs.get(), nullptr, name);
        // A name that exists but holds no typed object counts as not found and gives null.
        if (node && !GX_NODE_IS_USER(node->tag)) node = nullptr;
    } else {
        GxFileNode* root = gxGetRootFileNode(fs.get());
        for (int i = 0; !node && i < root->data.seq.count; i++)
            if (GX_NODE_IS_USER(root->data.seq.items[i].tag)) node = root->data.seq.items + i;
    }
    if (!node) return nullptr;
    void* obj = gxRead(fs.get(), node);
    // The node belongs to the storage, which is released on return, so its name is copied out now.
    if (real_name) *real_name = node->name;
    return obj;
}
