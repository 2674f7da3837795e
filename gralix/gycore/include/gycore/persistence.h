// Persistence of gycore, plain interface: XML and YAML file storages, their node trees,
// raw data and the registry of persistent types (gxSave / gxLoad).
//
// Writing: the dialect follows the file name (".xml" XML; ".yml" or ".yaml" YAML; any
// other name XML) unless a GX_STORAGE_FORMAT_* flag gives it. Reading: the content tells
// the dialect. Reals are written with 17 significant digits (floats of raw data with 9),
// so every value reads back bit-exact; output holds no time stamps or file names.
//
// A file is read whole into a tree of GxFileNode records owned by the storage; node
// pointers stay valid until the storage is released. Damaged files raise GX_ERR_PARSE_ERROR
// with the file name and line.
#pragma once

#include <string>

#include "gycore/error.h"
#include "gycore/types.h"

struct GxFileStorage; // opaque
struct GxMemStorage;  // see gycore/datastruct.h

// ---- open modes --------------------------------------------------------------------------

#define GX_STORAGE_READ 0
#define GX_STORAGE_WRITE 1
#define GX_STORAGE_WRITE_TEXT GX_STORAGE_WRITE
#define GX_STORAGE_WRITE_BINARY GX_STORAGE_WRITE
#define GX_STORAGE_MODE_MASK 3
// The "file name" is the text itself (reading), or writing goes to memory (see
// gxGetFileStorageText).
#define GX_STORAGE_MEMORY 4
// Dialect of a writer, overriding the file name's extension.
#define GX_STORAGE_FORMAT_AUTO 0
#define GX_STORAGE_FORMAT_XML 8
#define GX_STORAGE_FORMAT_YAML 16
#define GX_STORAGE_FORMAT_MASK 24

// ---- nodes ----------------------------------------------------------------------------------

#define GX_NODE_NONE 0
#define GX_NODE_INT 1
#define GX_NODE_INTEGER GX_NODE_INT
#define GX_NODE_REAL 2
#define GX_NODE_FLOAT GX_NODE_REAL
#define GX_NODE_STR 3
#define GX_NODE_STRING GX_NODE_STR
#define GX_NODE_SEQ 5
#define GX_NODE_SEQUENCE GX_NODE_SEQ
#define GX_NODE_MAP 6
#define GX_NODE_TYPE_MASK 7
#define GX_NODE_TYPE(flags) ((flags)&GX_NODE_TYPE_MASK)
// Flags: a flow collection ("[:" / "{:"), a map of a registered type, an empty collection,
// a map element (it has a name).
#define GX_NODE_FLOW 8
#define GX_NODE_USER 16
#define GX_NODE_EMPTY 32
#define GX_NODE_NAMED 64

#define GX_NODE_IS_INT(flags) (GX_NODE_TYPE(flags) == GX_NODE_INT)
#define GX_NODE_IS_REAL(flags) (GX_NODE_TYPE(flags) == GX_NODE_REAL)
#define GX_NODE_IS_STRING(flags) (GX_NODE_TYPE(flags) == GX_NODE_STRING)
#define GX_NODE_IS_SEQ(flags) (GX_NODE_TYPE(flags) == GX_NODE_SEQ)
#define GX_NODE_IS_MAP(flags) (GX_NODE_TYPE(flags) == GX_NODE_MAP)
#define GX_NODE_IS_COLLECTION(flags) (GX_NODE_TYPE(flags) >= GX_NODE_SEQ)
#define GX_NODE_IS_FLOW(flags) (((flags)&GX_NODE_FLOW) != 0)
#define GX_NODE_IS_EMPTY(flags) (((flags)&GX_NODE_EMPTY) != 0)
#define GX_NODE_IS_USER(flags) (((flags)&GX_NODE_USER) != 0)
#define GX_NODE_HAS_NAME(flags) (((flags)&GX_NODE_NAMED) != 0)

struct GxTypeInfo;

// One node of a read file. Collections keep their elements in file order; a map's
// elements carry their keys in `name`.
struct GxFileNode {
    int tag;          // GX_NODE_* type and flags
    int line;         // line of the node in the file (1-based)
    GxTypeInfo* info; // registered type of a GX_NODE_USER map, else null
    const char* name; // key inside a map, else null
    union {
        double f; // GX_NODE_REAL
        int i;    // GX_NODE_INT
        struct {
            int len;
            const char* ptr; // zero-terminated
        } str;               // GX_NODE_STRING
        struct {
            int count;
            GxFileNode* items;
            const int* sorted; // a map's element indices ordered by key (null when small)
        } seq;                 // GX_NODE_SEQ, GX_NODE_MAP
    } data;
};

// Attributes handed to a type's writer: name/value pairs ending with a null.
struct GxAttrList {
    const char** attr = nullptr;
    GxAttrList* next = nullptr;
};
inline GxAttrList gxAttrList(const char** attr = nullptr, GxAttrList* next = nullptr) {
    GxAttrList l;
    l.attr = attr;
    l.next = next;
    return l;
}
// The value of an attribute, null when missing.
const char* gxAttrValue(const GxAttrList* attr, const char* attr_name);

// ---- opening and closing ---------------------------------------------------------------------

// Opens a file (or, with GX_STORAGE_MEMORY, a text) for reading or writing. Returns null
// when the file cannot be opened; a file that is not valid XML or YAML raises
// GX_ERR_PARSE_ERROR. Sequences and graphs that are read go to memstorage; without one
// (null) they go to a storage of the file storage's own and live until it is released.
// encoding must be null.
GxFileStorage* gxOpenFileStorage(const char* filename, GxMemStorage* memstorage, int flags,
                                 const char* encoding = nullptr);
// Ends a writer (closing open structures) and writes the file; frees the storage and clears
// *fs. Raises GX_ERR_GENERAL when the file cannot be written (the storage is still freed).
void gxReleaseFileStorage(GxFileStorage** fs);
// The text written to a GX_STORAGE_MEMORY writer so far (complete after all structures
// are closed); the storage keeps it.
const char* gxGetFileStorageText(const GxFileStorage* fs);
// The file name given at opening ("" for memory storages).
const char* gxGetFileStorageName(const GxFileStorage* fs);
GxMemStorage* gxGetFileStorageMemStorage(const GxFileStorage* fs);

// ---- writing ------------------------------------------------------------------------------------

// Inside a map every value needs a name (a letter or "_" first, then letters, digits, "_"
// or "-"); inside a sequence names must be null. The top level is a map.

// struct_flags: GX_NODE_SEQ or GX_NODE_MAP, optionally | GX_NODE_FLOW. type_name marks a map
// (or sequence) as an object of that registered type.
void gxStartWriteStruct(GxFileStorage* fs, const char* name, int struct_flags,
                        const char* type_name = nullptr, GxAttrList attributes = gxAttrList());
void gxEndWriteStruct(GxFileStorage* fs);
void gxWriteInt(GxFileStorage* fs, const char* name, int value);
// 17 significant digits; an integral value keeps a decimal point so it reads back as real.
void gxWriteReal(GxFileStorage* fs, const char* name, double value);
// quote != 0 quotes the text even where it is not needed.
void gxWriteString(GxFileStorage* fs, const char* name, const char* str, int quote = 0);
// A comment on its own line, or (eol_comment != 0) at the end of the current line when the
// dialect allows. The readers skip comments.
void gxWriteComment(GxFileStorage* fs, const char* comment, int eol_comment);
// Writes len records of the layout dt into the open sequence (see "Raw data" below).
void gxWriteRawData(GxFileStorage* fs, const void* src, int len, const char* dt);

// ---- reading
// -------------------------------------------------------------------------------------

// The map of top-level nodes (stream_index must be 0; otherwise null).
GxFileNode* gxGetRootFileNode(const GxFileStorage* fs, int stream_index = 0);
// Element name of map (the top level when map is null); null when missing or when map
// is not a map.
GxFileNode* gxGetFileNodeByName(const GxFileStorage* fs, const GxFileNode* map, const char* name);
// Element index of a sequence or a map in file order; a scalar node is its own element 0.
// Null when out of range.
GxFileNode* gxGetFileNode(const GxFileNode* node, int index);
// Elements of a collection; 1 for a scalar; 0 for null or GX_NODE_NONE.
int gxGetFileNodeCount(const GxFileNode* node);
// The key of a map element, "" otherwise.
const char* gxGetFileNodeName(const GxFileNode* node);

// Null node: default_value. Int node: its value. Real node: rounded (half to even,
// saturated). Any other node: 2147483647.
int gxReadInt(const GxFileNode* node, int default_value = 0);
// Null node: default_value. Real or int node: its value. Any other node: 1e300.
double gxReadReal(const GxFileNode* node, double default_value = 0.);
// Null node: default_value. String node: its text. Any other node: null.
const char* gxReadString(const GxFileNode* node, const char* default_value = nullptr);
int gxReadIntByName(const GxFileStorage* fs, const GxFileNode* map, const char* name,
                    int default_value = 0);
double gxReadRealByName(const GxFileStorage* fs, const GxFileNode* map, const char* name,
                        double default_value = 0.);
const char* gxReadStringByName(const GxFileStorage* fs, const GxFileNode* map, const char* name,
                               const char* default_value = nullptr);

// ---- raw data
// ------------------------------------------------------------------------------------
//
// A layout string lists the fields of one record: an optional count and a depth letter,
// repeated: "u" 8U, "c" 8S, "w" 16U, "s" 16S, "i" 32S, "f" 32F, "d" 64F, "r" a pointer-sized
// integer. "2if" is two ints and a float. Fields are aligned as in a C struct. Each field
// value is one scalar node of the sequence.

// Bytes of one record of dt.
int gxCalcElemSize(const char* dt);

// Reads every value of a sequence (or a scalar, one value) into dst, which holds
// dst_records records of dt. Raises GX_ERR_OUT_OF_RANGE when the node holds more values
// and GX_ERR_PARSE_ERROR when a value is not a number. Returns the number of values read.
int gxReadRawData(const GxFileStorage* fs, const GxFileNode* src, void* dst, const char* dt,
                  int dst_records);

// Position in a sequence for reading it in slices.
struct GxFileNodeReader {
    const GxFileNode* seq = nullptr;
    int pos = 0;
    int count = 0;
};
void gxStartReadRawData(const GxFileStorage* fs, const GxFileNode* src, GxFileNodeReader* reader);
// Reads the next len records of dt into dst; raises GX_ERR_OUT_OF_RANGE when fewer values
// remain.
void gxReadRawDataSlice(const GxFileStorage* fs, GxFileNodeReader* reader, int len, void* dst,
                        const char* dt);

// ---- persistent types
// -------------------------------------------------------------------------------

typedef int (*GxIsInstanceFunc)(const void* struct_ptr);
typedef void (*GxReleaseFunc)(void** struct_dblptr);
typedef void* (*GxReadFunc)(GxFileStorage* storage, GxFileNode* node);
typedef void (*GxWriteFunc)(GxFileStorage* storage, const char* name, const void* struct_ptr,
                            GxAttrList attributes);
typedef void* (*GxCloneFunc)(const void* struct_ptr);

struct GxTypeInfo {
    int flags;
    int header_size;
    const char* type_name; // the "type_id" in files: letters, digits, "_", "-" and "."
    GxIsInstanceFunc is_instance;
    GxReleaseFunc release;
    GxReadFunc read;   // builds the object from its map node
    GxWriteFunc write; // writes the object as a map named name of this type
    GxCloneFunc clone; // deep copy; may be null
};

// Registers a copy of info (name and functions; read, write, is_instance and release are
// required). A name registered already raises GX_ERR_BAD_ARG.
void gxRegisterType(const GxTypeInfo* info);
void gxUnregisterType(const char* type_name);
// The registered type of that name, null when none.
GxTypeInfo* gxFindType(const char* type_name);
// The type whose is_instance accepts struct_ptr (the latest registered is asked first);
// null when none does.
GxTypeInfo* gxTypeOf(const void* struct_ptr);

// Registers a type for the lifetime of the object: a static GxType in a module registers the
// module's type when the module is loaded.
struct GxType {
    GxType(const char* type_name, GxIsInstanceFunc is_instance, GxReleaseFunc release,
           GxReadFunc read, GxWriteFunc write, GxCloneFunc clone = nullptr);
    ~GxType();
    GxType(const GxType&) = delete;
    GxType& operator=(const GxType&) = delete;
    GxTypeInfo* info;
};

// Writes an object of a registered type under name (raises GX_ERR_BAD_ARG when no type
// accepts it).
void gxWrite(GxFileStorage* fs, const char* name, const void* struct_ptr,
             GxAttrList attributes = gxAttrList());
// Builds the object of a GX_NODE_USER node; raises GX_ERR_BAD_ARG for other nodes.
void* gxRead(GxFileStorage* fs, GxFileNode* node, GxAttrList* attributes = nullptr);
// Deep copy through the object's type.
void* gxClone(const void* struct_ptr);
// Writes one object into a new file: name null gives the default object name of the file;
// comment, when given, goes first.
void gxSave(const char* filename, const void* struct_ptr, const char* name = nullptr,
            const char* comment = nullptr, GxAttrList attributes = gxAttrList());
// Reads the object name (null: the first top-level object of a registered type) of a file.
// Returns null when the file cannot be opened or holds no such object. real_name receives
// the object's name.
void* gxLoad(const char* filename, GxMemStorage* memstorage = nullptr, const char* name = nullptr,
             std::string* real_name = nullptr);

// Type names of the built-in types.
#define GX_TYPE_NAME_MAT "gx-matrix"
#define GX_TYPE_NAME_MATND "gx-nd-matrix"
#define GX_TYPE_NAME_IMAGE "gx-image"
#define GX_TYPE_NAME_SPARSE_MAT "gx-sparse-matrix"
#define GX_TYPE_NAME_SEQ "gx-sequence"
#define GX_TYPE_NAME_GRAPH "gx-graph"
