// Records, callbacks and result codes that pass between the imaging host and
// a file-format filter. Only the fields the filter reads or writes are named;
// everything else in a record belongs to the host.
//
// The header is C as well as C++ (C11 and later, C++17 and later), so that a
// host in either language includes it: constants are declared with
// FLT_CONSTANT and the integer enums as enum FLT_AS_INT32, which give C++ its
// typed constants and C its enumeration constants.
#pragma once

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <assert.h>
#include <uchar.h>
#endif

#ifdef __cplusplus
#define FLT_C_LINKAGE extern "C"
#define FLT_AS_INT32 : int32_t
#define FLT_CONSTANT(type, name, value) inline constexpr type name = value
#else
#define FLT_C_LINKAGE
#define FLT_AS_INT32
#define FLT_CONSTANT(type, name, value) enum { name = (value) }
#endif

// ---- Result codes ---------------------------------------------------------
// 1 is success; negative values are the filter's own failures; any other
// result of a host operation or host callback is passed on unchanged.
enum FLT_AS_INT32 {
    FLT_OK = 1,
    FLT_ERR_NOMEM = -1,        // a host allocation returned null
    FLT_ERR_SEEK = -4,         // a seek to the start of the file failed
    FLT_ERR_WRITE = -5,        // a write wrote fewer bytes than asked
    FLT_ERR_READ = -7,         // a read returned fewer bytes than asked
    FLT_ERR_NOFILE = -8,       // the load request carries no file name
    FLT_ERR_FORMAT = -9,       // not an acceptable FLIC file or chunk
    FLT_ERR_OPEN_READ = -10,   // the file to load cannot be opened
    FLT_ERR_OPEN_WRITE = -14,  // a file cannot be opened read-write, or created
    FLT_ERR_BPP = -27,         // a save of anything but 8 bits per pixel
    FLT_ERR_NOSTAMP = -65,     // the first frame holds no postage stamp
    FLT_ERR_SIZE = -66,       // a page is too large for a FLIC header (width or height above 65535)
    FLT_ERR_TRUNCATED = -67,  // the file ends before the frames its frame sizes describe
};

// Host format codes.
enum FLT_AS_INT32 {
    FORMAT_FLI = 61,
    FORMAT_FLC = 134,
};

// ---- Bitmap descriptor ----------------------------------------------------
// 272 bytes. The leading fields are shared with the filter; the host keeps
// its own state (pixels, colour table) in `host`.
typedef struct HostBitmap {
    uint32_t structSize;      // passed back to ColorReduce and CopyDescriptor
    int32_t width;            // pixels per row
    int32_t height;           // rows
    int32_t bitsPerPixel;     // 8, 24 or 32
    uint32_t bytesPerLine;    // row stride in bytes
    int32_t viewPerspective;  // 1 = rows top-down, 4 = rows stored bottom-up
    int32_t colorOrder;       // host colour-channel order
    int32_t delay;            // milliseconds to show the page; on save, see below
    uint8_t host[240];        // host-private state
} HostBitmap;
static_assert(sizeof(HostBitmap) == 272, "HostBitmap layout");
static_assert(offsetof(HostBitmap, structSize) == 0, "HostBitmap layout");
static_assert(offsetof(HostBitmap, width) == 4, "HostBitmap layout");
static_assert(offsetof(HostBitmap, height) == 8, "HostBitmap layout");
static_assert(offsetof(HostBitmap, bitsPerPixel) == 12, "HostBitmap layout");
static_assert(offsetof(HostBitmap, bytesPerLine) == 16, "HostBitmap layout");
static_assert(offsetof(HostBitmap, viewPerspective) == 20, "HostBitmap layout");
static_assert(offsetof(HostBitmap, colorOrder) == 24, "HostBitmap layout");
static_assert(offsetof(HostBitmap, delay) == 28, "HostBitmap layout");

FLT_CONSTANT(uint32_t, HOST_BITMAP_SIZE, 272);
FLT_CONSTANT(int32_t, VIEW_TOP_DOWN, 1);
FLT_CONSTANT(int32_t, VIEW_BOTTOM_UP, 4);

// ---- Per-file state -------------------------------------------------------
typedef struct FlicDecoderState FlicDecoderState;  // owned by the filter, opaque to the host

// Carries the filter's state between calls for one file.
typedef struct FilterDataBlock {
    FlicDecoderState* state;  // null until the filter creates the state
    uint64_t hostReserved[2];
} FilterDataBlock;

// Page selection. Page flags: mask 0xC00; 0x400 replace, 0x800 insert;
// 0x1000, 0x2000 and 0x4000 (outside the mask) ask for compressed pages, for
// the source's delay taken as it is, and for the delay alone to change.
typedef struct PageOptions {
    uint32_t pageFlags;
    int32_t page;  // 1-based
} PageOptions;
// Most pages a file may hold: the filter refuses a file that claims more, and
// a save or insert that would make more.
FLT_CONSTANT(int32_t, FLT_MAX_PAGES, 4000);
FLT_CONSTANT(uint32_t, PAGE_FLAGS_MASK, 0xC00);
FLT_CONSTANT(uint32_t, PAGE_REPLACE, 0x400);
FLT_CONSTANT(uint32_t, PAGE_INSERT, 0x800);
// Asks fltSave to store the page in its smallest form: a DELTA_FLC chunk
// against the page before it, a BYTE_RUN chunk, or raw pixels, whichever is
// smallest and plays right in other readers, with a colour chunk only when
// the colours change, holding only the entries that do. An insert or a
// replace stores the page after the new one the same way, against the new
// page. Without the flag every page is stored as the filter always stored
// it: page 1 byte-run coded, every other page raw with all 256 colours.
FLT_CONSTANT(uint32_t, PAGE_COMPRESSED, 0x1000);
// Asks fltSave to take the source's delay as the file's new delay whatever
// it is, 0 included (a delay of 0: as fast as the player goes). Without the
// flag a delay of 0 or less keeps the file's delay.
FLT_CONSTANT(uint32_t, PAGE_DELAY_GIVEN, 0x2000);
// Asks fltSave to change the delay of an existing FLC file and nothing else:
// the source descriptor's delay becomes the file's delay as any save takes
// it (PAGE_DELAY_GIVEN lets 0 in), and the filter writes the header's delay
// field alone (DELAY_FIELD_SIZE bytes at DELAY_FIELD_OFFSET, milliseconds,
// least significant byte first); no row of the source is fetched and every
// other byte of the file stays as it is, so a host can check the new file
// against the old by their bytes. The page number, the other page flags and
// SAVE_APPEND are not looked at. A file that does not exist is not made
// (FLT_ERR_OPEN_WRITE); one that is no FLC file, or one the filter would not
// read, is left as it is (FLT_ERR_FORMAT, or FLT_ERR_READ for a file shorter
// than a header).
FLT_CONSTANT(uint32_t, PAGE_DELAY_ONLY, 0x4000);
FLT_CONSTANT(uint32_t, DELAY_FIELD_OFFSET, 16);
FLT_CONSTANT(uint32_t, DELAY_FIELD_SIZE, 4);

// ---- fltInfo --------------------------------------------------------------
typedef struct FileInfoRecord {
    int32_t format;  // FORMAT_FLC or FORMAT_FLI
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    uint64_t imageSize;        // height x row length rounded up to 32-bit words
    char16_t compression[20];  // "Raw, RLE, Delta."
    int32_t planes;            // set to 1
    int32_t pageUnits;         // set to 1
    int32_t page;              // page number after clamping
    int32_t pageCount;
    int32_t resolutionX;   // set to 10000
    int32_t resolutionY;   // set to 10000
    uint32_t flags;        // bit 0x20 set by the filter
    int32_t hostReserved;  // set to 0
    int32_t imageWidth;    // width again
    int32_t imageHeight;   // height again
} FileInfoRecord;
FLT_CONSTANT(uint32_t, FILE_INFO_MULTIPAGE, 0x20);

typedef struct InfoRequest {
    int64_t file;  // handle opened by the host
    FileInfoRecord* info;
    FilterDataBlock* data;  // may be null
    PageOptions* page;
} InfoRequest;

// ---- fltLoad --------------------------------------------------------------
// Row flags handed to LoadRowsCallback.
FLT_CONSTANT(uint32_t, ROW_FLAGS, 0x23);
FLT_CONSTANT(uint32_t, ROW_FIRST, 0x04);
FLT_CONSTANT(uint32_t, ROW_LAST, 0x08);

typedef int32_t (*LoadRowsCallback)(int64_t hostValue, HostBitmap* output, uint8_t* row,
                                    uint32_t rowFlags, int32_t rowIndex, int32_t rowCount,
                                    int64_t callbackValue);

typedef struct LoadRequest {
    const char* fileName;
    HostBitmap* output;
    LoadRowsCallback rows;
    int64_t callbackValue;  // handed back to the callback as its last argument
    int64_t hostValue;      // handed to the callback as its first argument
    FilterDataBlock* data;
    PageOptions* page;
} LoadRequest;

// ---- fltSave --------------------------------------------------------------
FLT_CONSTANT(uint32_t, SAVE_APPEND, 0x4);
FLT_CONSTANT(uint32_t, SAVE_FETCHING_ROWS, 0x1000);

typedef int32_t (*SourceInfoCallback)(HostBitmap* source, HostBitmap** sourceDescriptor,
                                      int32_t bitsPerPixel, uint32_t* saveFlags,
                                      uint8_t** rowBuffer, int32_t one, int64_t valueA,
                                      int64_t valueB, uint8_t** colorData);
typedef int32_t (*SourceRowsCallback)(HostBitmap* source, HostBitmap* sourceDescriptor,
                                      uint8_t* rowBuffer, int32_t rowIndex, int32_t rowCount,
                                      uint32_t saveFlags, int64_t valueA, int64_t valueB,
                                      uint8_t* colorData);
typedef void (*SourceDoneCallback)(HostBitmap* source, HostBitmap** sourceDescriptor,
                                   uint32_t* saveFlags, uint8_t** rowBuffer, uint8_t** colorData);

// The colour data block holds 256 host colour entries (blue, green, red, 0)
// starting this many bytes into the block.
FLT_CONSTANT(uint32_t, COLOR_DATA_TABLE_OFFSET, 8);
// Bytes of a full host colour table: 256 entries of blue, green, red, 0.
FLT_CONSTANT(uint32_t, HOST_COLOR_TABLE_SIZE, 1024);

typedef struct SaveOptions {
    int64_t valueA;     // handed to every callback
    int64_t valueB;     // handed to every callback
    HostBitmap* stamp;  // postage stamp source, or null
    PageOptions* page;
} SaveOptions;

typedef struct SaveRequest {
    const char* fileName;
    HostBitmap* source;
    int32_t bitsPerPixel;  // must be 8
    int32_t format;        // must be FORMAT_FLC
    uint32_t saveFlags;
    SaveOptions options;
    SourceInfoCallback sourceInfo;
    SourceDoneCallback sourceDone;
    SourceRowsCallback sourceRows;
    // May be null. Saves of one file that share a FilterDataBlock (a host
    // saving several pages in a row) let the filter keep what it learnt of
    // the file from one save to the next: appends then cost the same however
    // many pages the file holds. The filter checks that the file is as the
    // last save left it before it uses anything kept. fltFreeData ends it,
    // as it ends a decoder state; the same block may serve loads too.
    FilterDataBlock* data;
} SaveRequest;

// ---- fltGetStamp, fltDeletePage -------------------------------------------
typedef struct StampRequest {
    const char* fileName;
    HostBitmap* stamp;  // receives an independent copy of the stamp
} StampRequest;

typedef struct DeletePageRequest {
    const char* fileName;
    int32_t page;  // 1-based
    // Pages to delete from `page` on, in one edit; 0 and 1 mean one page.
    // Hosts that delete one page leave it 0: a host zeroes the whole record
    // before it fills it. A run of several pages must lie inside the file
    // and leave a page in it; otherwise, and for a negative count, the file
    // is left as it is and the result is FLT_ERR_FORMAT.
    int32_t count;
    // DELETE_COMPRESSED, or 0 (a host that zeroes the record asks for nothing).
    uint32_t flags;
} DeletePageRequest;
// Asks fltDeletePage to leave a compact file that loops: the page after the
// removed run is stored in its smallest form, as PAGE_COMPRESSED stores a
// saved page (a change from the page before the run, a byte-run page or raw
// pixels, its colours only where they change), and a run that ends at the
// last page leaves a new ring frame after the new last page. Without the
// flag that page is stored raw with all 256 colours, and a file cut after
// its new last page ends without a ring frame.
FLT_CONSTANT(uint32_t, DELETE_COMPRESSED, 0x1000);

// ---- Entry points ---------------------------------------------------------
// Threads: the entry points may be called from any thread, several at once
// (one document per thread, say): the filter keeps nothing between calls
// but the FlicDecoderState it hands the host. Until a call returns, what it
// is given belongs to that call: the request record, the bitmaps it names,
// the FilterDataBlock and its state. Calls that share one FilterDataBlock
// therefore come one after another, from the same thread or from threads
// the host hands the document over between. Callbacks run on the thread
// that made the call. Calls that write a file (fltSave, fltDeletePage) while
// another call reads or writes that same file are the host's to keep apart.
#define FLT_EXPORT FLT_C_LINKAGE __attribute__((visibility("default")))

FLT_EXPORT int32_t fltInfo(InfoRequest* request);
FLT_EXPORT int32_t fltLoad(LoadRequest* request);
FLT_EXPORT int32_t fltSave(SaveRequest* request);
FLT_EXPORT int32_t fltDeletePage(DeletePageRequest* request);
FLT_EXPORT int32_t fltGetStamp(StampRequest* request);
FLT_EXPORT int32_t fltFreeData(FlicDecoderState* state, int32_t unused);

// Entry-point types, for hosts that look the filter's functions up by name.
typedef int32_t (*FltInfoFn)(InfoRequest*);
typedef int32_t (*FltLoadFn)(LoadRequest*);
typedef int32_t (*FltSaveFn)(SaveRequest*);
typedef int32_t (*FltDeletePageFn)(DeletePageRequest*);
typedef int32_t (*FltGetStampFn)(StampRequest*);
typedef int32_t (*FltFreeDataFn)(FlicDecoderState*, int32_t);
