// Arrays of gycore, plain interface: memory, matrix and image headers, views,
// element access and the basic whole-array operations (set, copy, convert, min/max).
//
// An "array" (GxArr*) is a GxMat, a GxMatND or a PxlImage; functions tell them apart
// by their header. An image is seen through its region of interest; its channel of
// interest is honoured where stated. Every release function clears the caller's pointer.
#pragma once

#include <cstddef>

#include "gycore/error.h"
#include "gycore/types.h"

// Row step computed from the width (no padding).
#define GX_AUTOSTEP 0x7fffffff

// ---- memory -----------------------------------------------------------------

// Allocates size bytes aligned to 64 bytes.
// Raises GX_ERR_NO_MEMORY when the block cannot be had. gxAlloc(0) gives a valid block.
void* gxAlloc(size_t size);
// Frees a block of gxAlloc; null is ignored.
void gxFree_(void* ptr);
// Frees a block and clears the pointer variable.
#define gxFree(pptr) (gxFree_(*(pptr)), *(pptr) = nullptr)

// ---- GxMat headers ------------------------------------------------------------

// A header built in place (no counter). step GX_AUTOSTEP (or 0) means cols x element size.
GxMat gxMat(int rows, int cols, int type, void* data = nullptr);
// Fills *mat as a header over data (no counter) and returns mat.
GxMat* gxInitMatHeader(GxMat* mat, int rows, int cols, int type, void* data = nullptr,
                       int step = GX_AUTOSTEP);
// A new header on the heap, without data.
GxMat* gxCreateMatHeader(int rows, int cols, int type);
// A new header with counted data. rows or cols may be 0 (an empty matrix).
GxMat* gxCreateMat(int rows, int cols, int type);
// A deep copy (continuous) of any matrix.
GxMat* gxCloneMat(const GxMat* mat);
// Drops one reference of the data (freed at zero) and frees the header; *mat = null.
void gxReleaseMat(GxMat** mat);

// ---- GxMatND headers -----------------------------------------------------------

GxMatND* gxInitMatNDHeader(GxMatND* mat, int dims, const int* sizes, int type,
                           void* data = nullptr);
GxMatND* gxCreateMatNDHeader(int dims, const int* sizes, int type);
GxMatND* gxCreateMatND(int dims, const int* sizes, int type);
GxMatND* gxCloneMatND(const GxMatND* mat);
void gxReleaseMatND(GxMatND** mat);

// ---- PxlImage headers ----------------------------------------------------------

// depth: PXL_DEPTH_8U, PXL_DEPTH_8S, ... (bits with the sign flag); rows padded to align.
PxlImage* gxInitImageHeader(PxlImage* image, GxSize size, int depth, int channels,
                            int origin = PXL_ORIGIN_TL, int align = PXL_DEFAULT_ALIGN);
PxlImage* gxCreateImageHeader(GxSize size, int depth, int channels);
PxlImage* gxCreateImage(GxSize size, int depth, int channels);
// A deep copy with the same ROI and COI.
PxlImage* gxCloneImage(const PxlImage* image);
// Frees the header and its ROI (not the data); *image = null.
void gxReleaseImageHeader(PxlImage** image);
// Frees the owned data, the ROI and the header; *image = null.
void gxReleaseImage(PxlImage** image);

// Depth code (GX_8U...) of a pixel depth (PXL_DEPTH_8U...), -1 when unknown.
int gxPxlDepthToDepth(int pxl_depth);
// Pixel depth of a depth code.
int gxDepthToPxlDepth(int depth);

// ---- generic -------------------------------------------------------------------

// Releases a GxMat, GxMatND, GxSparseMat or PxlImage by its header kind, any other object
// through its registered type (see gycore/persistence.h); *struct_ptr = null.
void gxRelease(void** struct_ptr);
// Allocates (counted) data for a header without data.
void gxCreateData(GxArr* arr);
// Drops the header's data reference (frees at zero for counted data).
void gxReleaseData(GxArr* arr);
// Points a header at caller data with the given row step (GX_AUTOSTEP: no padding). Data
// the header held before is released first; caller data is never freed by the layer.
void gxSetData(GxArr* arr, void* data, int step);

// ---- ROI / COI --------------------------------------------------------------------

// The ROI is clipped to the image (a rectangle wholly outside leaves an empty ROI); a
// negative width or height raises GX_ERR_BAD_SIZE. The COI is kept.
void gxSetImageROI(PxlImage* image, GxRect rect);
// The whole image again; the ROI record (and with it the COI) is dropped.
void gxResetImageROI(PxlImage* image);
GxRect gxGetImageROI(const PxlImage* image);
// coi 0: all channels, 1..nChannels: one channel; other values raise GX_ERR_OUT_OF_RANGE.
void gxSetImageCOI(PxlImage* image, int coi);
int gxGetImageCOI(const PxlImage* image);

// ---- views ----------------------------------------------------------------------

// A GxMat view of arr, no data copied. A GxMat is returned itself. A PxlImage gives its
// ROI with all channels; its COI goes to *coi (0: none), and a COI with coi == null
// raises GX_ERR_COI_UNSUPPORTED. A continuous GxMatND (allowND != 0) gives
// rows = size[0], cols = the product of the other sizes. Returns the matrix header.
GxMat* gxGetMat(const GxArr* arr, GxMat* header, int* coi = nullptr, int allowND = 0);
// A PxlImage header over a GxMat (or arr itself when it is an image).
PxlImage* gxGetImage(const GxArr* arr, PxlImage* image_header);
// A view of a rectangle (must lie inside the array). Views of an image (this and the
// row, column and reshape views below) hold all its channels; its COI is ignored.
GxMat* gxGetSubRect(const GxArr* arr, GxMat* submat, GxRect rect);
// Rows [start_row, end_row) stepping by delta_row.
GxMat* gxGetRows(const GxArr* arr, GxMat* submat, int start_row, int end_row, int delta_row = 1);
GxMat* gxGetRow(const GxArr* arr, GxMat* submat, int row);
GxMat* gxGetCols(const GxArr* arr, GxMat* submat, int start_col, int end_col);
GxMat* gxGetCol(const GxArr* arr, GxMat* submat, int col);
// A header with new_cn channels (0: keep) and new_rows rows (0: keep); data must be
// continuous when the row count changes.
GxMat* gxReshape(const GxArr* arr, GxMat* header, int new_cn, int new_rows = 0);

// ---- properties --------------------------------------------------------------------

// width = cols, height = rows (the ROI of an image).
GxSize gxGetSize(const GxArr* arr);
// Element type (GX_8UC1...) of any array.
int gxGetElemType(const GxArr* arr);
// Number of dimensions; sizes receives them (rows first for a matrix or an image's ROI).
int gxGetDims(const GxArr* arr, int* sizes = nullptr);
int gxGetDimSize(const GxArr* arr, int index);
// Data of the first element (image: of its ROI), row step and size.
void gxGetRawData(const GxArr* arr, uchar** data, int* step = nullptr, GxSize* roi_size = nullptr);

// ---- element access -------------------------------------------------------------------

// Address of an element; type receives the element type. Indices out of range raise
// GX_ERR_OUT_OF_RANGE. 1-D indices count elements in row-major order. An array may also be
// a GxSparseMat (gycore/sparse.h): these functions create a missing element, gxPtrND only
// with create_node set (else it returns null); precalc_hash is the element's hash, or null.
uchar* gxPtr1D(const GxArr* arr, int idx0, int* type = nullptr);
uchar* gxPtr2D(const GxArr* arr, int idx0, int idx1, int* type = nullptr);
uchar* gxPtr3D(const GxArr* arr, int idx0, int idx1, int idx2, int* type = nullptr);
uchar* gxPtrND(const GxArr* arr, const int* idx, int* type = nullptr, int create_node = 1,
               const unsigned* precalc_hash = nullptr);
// Sets an element to zero; removes it from a sparse matrix (a missing one is left alone).
void gxClearND(GxArr* arr, const int* idx);

// Reads of a missing sparse element give 0; writes create it.
GxScalar gxGet1D(const GxArr* arr, int idx0);
GxScalar gxGet2D(const GxArr* arr, int idx0, int idx1);
GxScalar gxGet3D(const GxArr* arr, int idx0, int idx1, int idx2);
GxScalar gxGetND(const GxArr* arr, const int* idx);
// One-channel arrays only (or an image with a COI).
double gxGetReal1D(const GxArr* arr, int idx0);
double gxGetReal2D(const GxArr* arr, int idx0, int idx1);
double gxGetReal3D(const GxArr* arr, int idx0, int idx1, int idx2);
double gxGetRealND(const GxArr* arr, const int* idx);

void gxSet1D(GxArr* arr, int idx0, GxScalar value);
void gxSet2D(GxArr* arr, int idx0, int idx1, GxScalar value);
void gxSet3D(GxArr* arr, int idx0, int idx1, int idx2, GxScalar value);
void gxSetND(GxArr* arr, const int* idx, GxScalar value);
void gxSetReal1D(GxArr* arr, int idx0, double value);
void gxSetReal2D(GxArr* arr, int idx0, int idx1, double value);
void gxSetReal3D(GxArr* arr, int idx0, int idx1, int idx2, double value);
void gxSetRealND(GxArr* arr, const int* idx, double value);

// One element of the given type (1..4 channels) as a scalar; unused channels are 0.
void gxRawDataToScalar(const void* data, int type, GxScalar* scalar);
// A scalar as one element: integer depths round half to even and saturate.
// extend_to_12 repeats the element until 12 channels' worth of bytes are written.
void gxScalarToRawData(const GxScalar* scalar, void* data, int type, int extend_to_12 = 0);

// ---- whole-array operations -------------------------------------------------------------

// Every element (or those under a non-zero 8UC1 mask) set to value, converted as in
// gxScalarToRawData. An image's COI limits it to that channel.
void gxSet(GxArr* arr, GxScalar value, const GxArr* mask = nullptr);
void gxSetZero(GxArr* arr);
#define gxZero gxSetZero
// Copies src to dst (same size and type; an image's COI on either side selects one
// channel). With a mask only elements under a non-zero mask byte change.
void gxCopy(const GxArr* src, GxArr* dst, const GxArr* mask = nullptr);
// dst = src * scale + shift, converted to dst's depth (round half to even, saturate).
// Same size and channel count; any depths. src may be dst.
void gxConvertScale(const GxArr* src, GxArr* dst, double scale = 1, double shift = 0);
#define gxConvert(src, dst) gxConvertScale((src), (dst), 1, 0)
#define gxScale gxConvertScale
#define gxCvtScale gxConvertScale
// Smallest and largest element of a one-channel array (or an image with a COI) and
// their locations (x = column, y = row). Ties take the first occurrence in row-major
// order. With a mask, only elements under a non-zero mask byte count; when none does,
// min = max = 0 and both locations are (-1, -1). Any output may be null.
void gxMinMaxLoc(const GxArr* arr, double* min_val, double* max_val, GxPoint* min_loc = nullptr,
                 GxPoint* max_loc = nullptr, const GxArr* mask = nullptr);
