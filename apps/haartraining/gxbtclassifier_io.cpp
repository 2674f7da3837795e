// Text files of the boosted-tree classifier and of training data.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gxbtclassifier_internal.h"
#include "gxrectsmith.h"
#include "gycore/array.h"

namespace {

// Raises the error through gxError and does not come back, so a check can stand as one plain
// statement. The reported file and line are those of this helper, so func is what tells the caller
// where it went wrong.
[[noreturn]] void fail(int status, const char* func, const char* message) {
    gxError(status, func, message, __FILE__, __LINE__);
}

// Runs a reader; a failed allocation, after the reader's owners have freed what it read, is
// reported as an inner failure of func. Its own errors pass unchanged.
template <typename F> auto whereAllocationsMayFail(const char* func, F&& read) -> decltype(read()) {
    // Only std::bad_alloc is caught here; an error raised by fail inside read leaves with its own
    // status and message.
    try {
        return read();
    } catch (const std::bad_alloc&) {
    }
    fail(GX_ERR_INNER_FAILED, func, "Inner function failed.");
}

// The result of fclose is dropped here, which suits files that were read. A written file must go
// through finishWrite, or a failed last flush would go unnoticed.
struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};
typedef std::unique_ptr<FILE, FileCloser> FilePtr;

// Appends the whole file to text in pieces of 64 KB, in binary mode so that the bytes arrive
// unchanged. An empty file counts as read and fails later, at the first number asked for.
bool readFile(const char* name, std::string* text) {
    FilePtr f(fopen(name, "rb"));
    if (!f) return false;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f.get())) > 0) text->append(buf, n);
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
    return !ferror(f.get());
}

// Closes a written file; false when any write or the close failed.
bool finishWrite(FilePtr f) {
    // Asked before fclose, since the stream must not be touched afterwards.
    bool ok = !ferror(f.get());
    // release() keeps FilePtr from closing the file a second time. fclose stands first so that it
    // runs even after a failed write, and it flushes the buffer, so a full disk may show only
    // here.
    return fclose(f.release()) == 0 && ok;
}

// Numbers separated by white space, read from a file's text. Every read reports whether
// a whole number of the asked kind was there.
class NumberReader {
  public:
    // text_ is declared before pos_ and so is initialised first; pos_ points into the member's own
    // buffer. Pass a reader by reference, because a copy's pos_ would still point into the
    // source's text.
    explicit NumberReader(std::string text) : text_(std::move(text)), pos_(text_.c_str()) {}

    bool readInt(int* v) {
        char* end;
        // strtol sets errno on overflow but never clears it; a stale ERANGE would refuse a good
        // number.
        errno = 0;
        long x = strtol(pos_, &end, 10);
        // No digits, or a value outside int, is refused. Where long has 64 bits, 3000000000 passes
        // strtol and is caught by the INT_MAX test; where it has 32, ERANGE catches it. pos_ has
        // not moved when this returns false.
        if (end == pos_ || errno == ERANGE || x < INT_MIN || x > INT_MAX) return false;
        pos_ = end;
        *v = (int)x;
        return true;
    }
    bool readFloat(float* v) {
        char* end;
        // Takes what strtof takes, so inf and nan, which %g can write, are read back too.
        float x = strtof(pos_, &end);
        if (end == pos_) return false;
        pos_ = end;
        *v = x;
        return true;
    }
    // Whether count more numbers can be in the rest of the text (each takes a character
    // and a separator), so that counts from the file bound what is allocated.
    bool canHold(double count) const {
        // The last number needs no separator, hence the + 1: for the five characters "1 2 3" the
        // bound is (5 + 1) / 2 = 3 numbers. count is a double so that callers can multiply counts
        // from the file without integer overflow.
        size_t rest = text_.size() - (size_t)(pos_ - text_.c_str());
        return count <= ((double)rest + 1.0) / 2.0;
    }

  private:
    std::string text_;
    const char* pos_;
};

// ---- boosted-tree file -------------------------------------------------------------------

// A CART record read from a file, laid out as the trainer's: node arrays and count + 1
// leaf values.
struct StoredCart : GxCartModel {
    // The storage behind the base record's pointers. Once newStoredCart has set those, the vectors
    // must not be resized nor the record copied, or the pointers would look into the wrong memory.
    std::vector<int> ints;
    std::vector<float> floats;
};

// Installed as the release operation of trees made by newStoredCart, and fit only for them: the
// cast back to StoredCart makes delete free the two vectors as well. A null handle or tree is
// ignored, and the caller's pointer is cleared.
void releaseStoredCart(GxWeakModel** tree) {
    if (!tree || !*tree) return;
    delete (StoredCart*)*tree;
    *tree = nullptr;
}

// Makes a zero-filled tree of count nodes whose arrays lie one after another in two vectors. For
// count = 2, ints has 6 entries with compidx at 0, left at 2 and right at 4; floats has 5 with
// threshold at 0 and val at 2, leaving three leaf values.
GxCartPtr newStoredCart(int count) {
    // Owned from the start, since either assign below may run out of memory.
    std::unique_ptr<StoredCart> cart(new StoredCart);
    cart->eval = gxEvalCARTClassifier;
    cart->release = releaseStoredCart;
    cart->count = count;
    cart->ints.assign((size_t)count * 3, 0);
    cart->floats.assign((size_t)count * 2 + 1, 0.0f);
    cart->compidx = cart->ints.data();
    cart->left = cart->compidx + count;
    cart->right = cart->left + count;
    cart->threshold = cart->floats.data();
    cart->val = cart->threshold + count;
    return GxCartPtr(cart.release());
}

// A child code of node i of c nodes: a later node, or one of the c + 1 leaves. Children
// after their parent keep every walk finite.
bool validChild(int code, int i, int c) {
    // Node 0 is the root and nobody's child, so code 0 is free to mean leaf 0, and a negative code
    // is a further leaf. With c = 3 and i = 1, code 2 passes, 1 and 3 are refused, and 0 down to
    // -3 name the four leaves.
    return code > 0 ? code > i && code < c : code >= -c;
}

const char* const kDamaged = "Damaged boosted-tree file";

// Reads one tree in the layout gxSaveBtClassifier writes: the node count, four numbers for each
// node, then the leaf values. Each number is checked before it is stored.
GxCartPtr readTree(NumberReader& in, int numfeatures, const char* func) {
    int c;
    // Four numbers for each of c nodes and c + 1 leaf values make 5c + 1. The test comes before
    // the allocation, so a huge count in a short file is refused without asking for the memory.
    if (!in.readInt(&c) || c < 1 || !in.canHold(5.0 * c + 1.0))
        fail(GX_ERR_PARSE_ERROR, func, "Invalid node count in boosted-tree file");
    // The tree has an owner already, so a fail further down frees it.
    GxCartPtr tree = newStoredCart(c);
    for (int i = 0; i < c; i++) {
        int comp, left, right;
        float threshold;
        if (!(in.readInt(&comp) && in.readFloat(&threshold) && in.readInt(&left) &&
              in.readInt(&right)))
            fail(GX_ERR_PARSE_ERROR, func, kDamaged);
        // Bounded by the header's feature count, so that no node asks for a feature beyond it.
        if (comp < 0 || comp >= numfeatures)
            fail(GX_ERR_PARSE_ERROR, func, "Invalid feature index in boosted-tree file");
        if (!validChild(left, i, c) || !validChild(right, i, c))
            fail(GX_ERR_PARSE_ERROR, func, "Invalid node code in boosted-tree file");
        tree->compidx[i] = comp;
        tree->threshold[i] = threshold;
        tree->left[i] = left;
        tree->right[i] = right;
    }
    // Runs to c inclusive: a tree has one leaf more than it has nodes.
    for (int i = 0; i <= c; i++)
        if (!in.readFloat(&tree->val[i])) fail(GX_ERR_PARSE_ERROR, func, kDamaged);
    return tree;
}

// Reads the header, then the trees, and builds the model only once every tree has been read and
// checked. The returned model belongs to the caller.
GxBtModel* readClassifier(NumberReader& in, const char* func) {
    int type, numclasses, numfeatures, numiter;
    if (!(in.readInt(&type) && in.readInt(&numclasses) && in.readInt(&numfeatures) &&
          in.readInt(&numiter)))
        fail(GX_ERR_PARSE_ERROR, func, "Invalid header of boosted-tree file");
    if (type < GX_DABCLASS || type > GX_MREG)
        fail(GX_ERR_INTERNAL, func,
             "Assertion: type >= (int) GX_DABCLASS && type <= (int) GX_MREG failed");
    if (numfeatures <= 0) fail(GX_ERR_INTERNAL, func, "Assertion: num_features > 0 failed");
    if (numiter <= 0) fail(GX_ERR_INTERNAL, func, "Assertion: num_classifiers > 0 failed");
    // The class count in the file matters only for GX_MULTILOGCLASS; for other types it is
    // replaced by 1, giving one tree per iteration. Three classes and 10 iterations make 30 trees,
    // the product igxBtTreeCount uses.
    if (type != GX_MULTILOGCLASS)
        numclasses = 1;
    else if (numclasses < 2)
        fail(GX_ERR_INTERNAL, func, "Assertion: num_classes >= 2 failed");
    // A tree takes at least seven numbers.
    double total = (double)numclasses * numiter;
    // The smallest tree has one node: its count, four node numbers and two leaves. So 30 trees
    // need 210 numbers, or at least 419 characters of text. The test comes before total is cast
    // and used to reserve memory.
    if (!in.canHold(7.0 * total))
        fail(GX_ERR_PARSE_ERROR, func, "Invalid tree count in boosted-tree file");

    // Holds the trees until all are read; a damaged later tree then frees the earlier ones.
    std::vector<GxCartPtr> trees;
    trees.reserve((size_t)total);
    for (int i = 0; i < (int)total; i++) trees.push_back(readTree(in, numfeatures, func));
    // Flags 0 go with the plain array of trees filled below, as opposed to the sequence of a
    // tunable model.
    GxBtModelPtr model(igxNewBtModel(type, 0));
    model->numclasses = numclasses;
    model->numiter = numiter;
    model->numfeatures = numfeatures;
    // Allocated before the first release(), so that if it fails the trees still have their owners.
    // The loop after it cannot throw.
    model->trees.array = new GxCartModel*[trees.size()];
    for (size_t i = 0; i < trees.size(); i++) model->trees.array[i] = trees[i].release();
    return model.release();
}

// Matrix and classes of a training-data file; allocation failures raise std::bad_alloc or
// the library's error.
void readTrainText(const char* filename, int flags, GxMatPtr* data, GxMatPtr* classes,
                   const char* func) {
    std::string text;
    if (!readFile(filename, &text)) fail(GX_ERR_GENERAL, func, "Unable to open file");
    NumberReader in(std::move(text));
    int m, n;
    // Each of the m samples has n feature values and one class: 2 samples of 3 features need 8
    // numbers. Both counts are tested before the matrices are created.
    if (!(in.readInt(&m) && in.readInt(&n)) || m < 1 || n < 1 ||
        !in.canHold((double)m * ((double)n + 1.0)))
        fail(GX_ERR_PARSE_ERROR, func, "Invalid sample or feature count in training-data file");
    bool rows = GX_IS_ROW_SAMPLE(flags);
    // One row per sample or one column per sample, as flags ask; the file has the same order
    // either way.
    data->reset(igxBtInner(
        func, [&]() { return rows ? gxCreateMat(m, n, GX_32FC1) : gxCreateMat(n, m, GX_32FC1); }));
    // A single row whatever flags say, which lets data.fl be indexed by sample below.
    classes->reset(igxBtInner(func, [&]() { return gxCreateMat(1, m, GX_32FC1); }));
    for (int s = 0; s < m; s++) {
        for (int c = 0; c < n; c++) {
            // The loops follow the file, sample by sample; only the cell's address depends on the
            // layout.
            float* v = rows ? &GX_MAT_ELEM(**data, float, s, c) : &GX_MAT_ELEM(**data, float, c, s);
            if (!in.readFloat(v))
                fail(GX_ERR_PARSE_ERROR, func, "Damaged value in training-data file");
        }
        if (!in.readFloat(&(*classes)->data.fl[s]))
            fail(GX_ERR_PARSE_ERROR, func, "Damaged value in training-data file");
    }
}

} // namespace

// Writes either form of the model, array or sequence, through igxBtForEachTree, and returns 1;
// failures leave through fail. The classifier must be a GxBtModel, since the cast below does not
// check it.
int gxSaveBtClassifier(GxWeakModel* classifier, const char* filename) {
    const char* func = "gxSaveBtClassifier";
    if (!classifier) fail(GX_ERR_INTERNAL, func, "Assertion: classifier failed");
    if (!filename) fail(GX_ERR_INTERNAL, func, "Assertion: filename failed");
    // A folder that cannot be made and a file that cannot be opened end in the same error.
    FilePtr f(igxMakeDirPath(filename) ? fopen(filename, "w") : nullptr);
    if (!f) fail(GX_ERR_GENERAL, func, "Unable to create file");
    const GxBtModel* model = (const GxBtModel*)classifier;
    FILE* out = f.get();
    // The header order, type, classes, features, iterations, must stay the one readClassifier
    // expects.
    fprintf(out, "%d %d\n", model->type, model->numclasses);
    fprintf(out, "%d\n", model->numfeatures);
    fprintf(out, "%d\n", model->numiter);
    // Values are written with %g, which keeps six significant digits: 0.12345678 is stored as
    // 0.123457.
    igxBtForEachTree(model, [out](int, GxCartModel* tree) {
        fprintf(out, "%d\n", tree->count);
        for (int i = 0; i < tree->count; i++)
            fprintf(out, "%d %g %d %d\n", tree->compidx[i], tree->threshold[i], tree->left[i],
                    tree->right[i]);
        for (int i = 0; i <= tree->count; i++) fprintf(out, "%g ", tree->val[i]);
        fprintf(out, "\n");
    });
    // Single writes are not checked, because the stream remembers an error until finishWrite asks
    // for it.
    if (!finishWrite(std::move(f))) fail(GX_ERR_GENERAL, func, "Unable to write file");
    return 1;
}

// Reads the whole file into memory first, then parses it. The result is the caller's to release.
GxBtModel* gxCreateBtClassifierFromFile(const char* filename) {
    const char* func = "gxCreateBtClassifierFromFile";
    if (!filename) fail(GX_ERR_INTERNAL, func, "Assertion: filename != NULL failed");
    return whereAllocationsMayFail(func, [&]() {
        std::string text;
        if (!readFile(filename, &text)) fail(GX_ERR_GENERAL, func, "Unable to open file");
        NumberReader in(std::move(text));
        return readClassifier(in, func);
    });
}

// ---- training-data file -------------------------------------------------------------------

void gxReadTrainData(const char* filename, int flags, GxMat** trainData, GxMat** trainClasses) {
    const char* func = "gxReadTrainData";
    if (!filename) fail(GX_ERR_NULL_POINTER, func, "filename must be specified");
    if (!trainData) fail(GX_ERR_NULL_POINTER, func, "trainData must be not NULL");
    if (!trainClasses) fail(GX_ERR_NULL_POINTER, func, "trainClasses must be not NULL");
    *trainData = nullptr;
    *trainClasses = nullptr;
    // Local owners until the whole file has been read: on an error they free the matrices and the
    // caller's pointers stay null.
    GxMatPtr data, classes;
    whereAllocationsMayFail(func, [&]() { readTrainText(filename, flags, &data, &classes, func); });
    *trainData = data.release();
    *trainClasses = classes.release();
}

// Writes what gxReadTrainData reads, one line per sample with its class last. With sampleIdx, only
// the listed samples are written, in list order, and a repeated number is written again.
void gxWriteTrainData(const char* filename, int flags, GxMat* trainData, GxMat* trainClasses,
                      GxMat* sampleIdx) {
    const char* func = "gxWriteTrainData";
    if (!filename) fail(GX_ERR_NULL_POINTER, func, "filename must be specified");
    // The elements are read as float further down, so another element type cannot be accepted.
    if (!GX_IS_MAT(trainData) || GX_MAT_TYPE(trainData->type) != GX_32FC1)
        fail(GX_ERR_UNSUPPORTED_FORMAT, func, "Invalid trainData");
    if (!GX_IS_MAT(trainClasses) || GX_MAT_TYPE(trainClasses->type) != GX_32FC1 ||
        (trainClasses->rows != 1 && trainClasses->cols != 1))
        fail(GX_ERR_UNSUPPORTED_FORMAT, func, "Invalid trainClasses");
    bool rows = GX_IS_ROW_SAMPLE(flags);
    int m = rows ? trainData->rows : trainData->cols;
    int n = rows ? trainData->cols : trainData->rows;
    if (igxVectorLength(trainClasses) != m)
        fail(GX_ERR_UNMATCHED_SIZES, func, "Incorrect trainData and trainClasses sizes");
    if (sampleIdx && (!GX_IS_MAT(sampleIdx) || (sampleIdx->rows != 1 && sampleIdx->cols != 1)))
        fail(GX_ERR_UNSUPPORTED_FORMAT, func, "Invalid sampleIdx");

    // The sample list is settled before the file is opened for writing, so a bad index leaves an
    // existing file untouched.
    std::vector<int> samples;
    if (sampleIdx) {
        int k = igxVectorLength(sampleIdx);
        for (int i = 0; i < k; i++) {
            GxScalar v = sampleIdx->rows == 1 ? gxGet2D(sampleIdx, 0, i) : gxGet2D(sampleIdx, i, 0);
            // With m = 10, an entry of 9.9 becomes sample 9 and an entry of 10 is an error.
            samples.push_back(igxBtSampleNumber(v.val[0], m, func));
        }
    } else {
        for (int s = 0; s < m; s++) samples.push_back(s);
    }
    FilePtr f(fopen(filename, "w"));
    if (!f) fail(GX_ERR_GENERAL, func, "Unable to create file");
    // The count is that of the samples written, which with sampleIdx may differ from m.
    fprintf(f.get(), "%d %d\n", (int)samples.size(), n);
    for (int s : samples) {
        for (int c = 0; c < n; c++)
            fprintf(f.get(), "%g ",
                    rows ? GX_MAT_ELEM(*trainData, float, s, c)
                         : GX_MAT_ELEM(*trainData, float, c, s));
        fprintf(f.get(), "%g\n", gxVecF(trainClasses, s));
    }
    if (!finishWrite(std::move(f))) fail(GX_ERR_GENERAL, func, "Unable to write file");
}
