// Pieces shared by the page editors (append, insert, replace, remove). Every
// edit reads all it needs from the file (where the frames it moves and the
// pages end, the pages it keeps through the working bitmap, the first or
// last page for a ring frame) before its first write, so that a failure
// there leaves the file as it was and a file that cannot be edited is
// refused untouched.
#pragma once

#include "FlicTool.h"

// What one edit of a page works with, handed to every step of it: the
// host's request and page, the file and its header, the working bitmap of
// the pages the edit keeps, and what a new first page or a new ring frame
// needs. flicStartPageEdit and flicEndPageEdit bracket an insert or replace.
struct FlicEdit {
    SaveRequest* request;
    FlicHeader* header;       // the file's header, kept up to date by the edit
    HostBitmap* page;         // the host's page at the file's size
    HostBitmap* source;       // the host's source descriptor, for its rows
    uint8_t* colorData;       // the host's colour data
    FlicDecoderState* state;  // working bitmap: a page the edit keeps
    int64_t file;
    HostBitmap* stamp;   // descriptor of a new first page's stamp (null: none)
    bool stampMade;      // the stamp holds pixels for flicDropStamp to release
    uint32_t stampSize;  // its PSTAMP chunk's size; 0: the new frame has none
    // The file's last page, for a new ring frame (flicRingLastPage: none when
    // the ring frame is page 1 standing alone).
    FlicDecoderState lastPage;
    // Compressed pages (PAGE_COMPRESSED): the new page, and the page after it
    // for an insert or a replace, are stored in their smallest form, each
    // against the page before it. Both frames are built before the first write.
    bool compressed;
    FlicDecoderState previousPage;  // the page before the new one (none for page 1)
    FlicCompactFrame newFrame;
    FlicCompactFrame nextFrame;  // the page after the new one, against it
    // Where the pages end (the ring frame) before the edit's first write,
    // for flicWritePageAndRawFrame.
    uint32_t pagesEnd;
    // A save sequence's state (the request's FilterDataBlock), or null.
    FlicDecoderState* kept;
};

// The offset of a frame (flicFindFrame) that does not lie before `after`;
// FLT_ERR_READ otherwise. Leaves the file position anywhere.
int32_t flicLocateFrame(const FlicHeader* header, int64_t file, int32_t frame, uint32_t after,
                        uint32_t* offset);
// FLT_ERR_FORMAT when one page more would take the file beyond the frame
// count the reader accepts.
int32_t flicCheckRoomForPage(const FlicHeader* header);

// Header patch carrying the header's own values, with frames and the
// second-frame offset given.
FlicHeaderPatch flicPatchOf(const FlicHeader* header, uint16_t frames, uint32_t secondFrame);

// Size of the frame flicWritePageFrame writes.
uint64_t flicPageFrameSize(const FlicEdit* edit);

// Postage stamp of a new first page into edit->stamp: edit->stampSize and
// stampMade tell what flicDropStamp has to release, which it must be once,
// written or not.
int32_t flicPrepareStamp(FlicEdit* edit);
void flicDropStamp(HostBitmap* stamp, bool* made);

// Sets up an insert or a replace: the stamp descriptor, allocated here
// (0, the host's result for a missing descriptor, when it cannot be).
int32_t flicStartPageEdit(FlicEdit* edit);
// Releases what an insert or a replace holds: the stamp and the last page.
void flicEndPageEdit(FlicEdit* edit);

// An independent copy of a decoded page, its pixels and its colours, into
// `to`, a state without a working bitmap; flicDisposeWorkingBitmap releases it.
int32_t flicCopyPage(const FlicDecoderState* from, FlicDecoderState* to);

// A save sequence: fltSave calls of one file that share a decoder state
// (the request's FilterDataBlock), as a host that saves several pages in a
// row makes them. After a save that leaves page 1 and the last page known
// (a new file, an append), the state keeps both, with the file as the save
// left it: its header, where its last page and its pages end, its length,
// and its version by the kernel (krnFileVersion). The next append takes
// page 1 (and, for a compressed page, the last page) and the end of the
// pages from there, instead of walking every frame and decoding page 1 (or
// every page) again, when the kernel vouches that the file is still that
// version: the last page comes from every frame of the file, so any change
// to any of them, by this process or another, leaves it unknown. Pages of
// more than FLIC_SEQUENCE_FIRST_PAGE_MAX pixels keep no page 1: an append
// then decodes it again once it no longer holds the page before the new
// one, which holds two pages at a time instead of three.
inline constexpr uint64_t FLIC_SEQUENCE_FIRST_PAGE_MAX = 16u << 20;
struct FlicSaveSequence {
    uint8_t header[FLIC_HEADER_SIZE];
    uint32_t lastStart;  // where the last page's frame starts
    uint32_t pagesEnd;   // where the ring frame starts
    uint32_t length;
    KrnFileVersion version;      // after the save's last write
    FlicDecoderState firstPage;  // no working bitmap: not kept
    FlicDecoderState lastPage;   // no working bitmap: not kept
};
// Whether a sequence of pages of the header's size keeps page 1.
bool flicSequenceKeepsFirst(const FlicHeader* header);
// Releases what a state knows for a save sequence, if anything.
void flicForgetSequence(FlicDecoderState* state);
// Whether the sequence `kept` knows (null: none) holds `bitmap` as one of
// its pages.
bool flicSequenceHolds(const FlicDecoderState* kept, const HostBitmap* bitmap);
// What `kept` (null: no sequence) knows of the file whose header is
// `stored`: *known is null unless the file is as the last save left it.
// FLT_OK, or a failed read or seek; leaves the file position anywhere.
int32_t flicSequenceFind(FlicDecoderState* kept, int64_t file, const FlicHeader* stored,
                         FlicSaveSequence** known);
// The pages a note keeps: page 1 (null: none, for large pages), and the
// last page (null: none, for a sequence of pages that are not compressed,
// which never encode against it). A page the sequence holds already is kept as it is; a page to take
// is kept with its very bitmap, which becomes the sequence's (the save sees
// it with flicSequenceHolds and leaves it alone); any other is copied.
struct FlicSequencePages {
    FlicDecoderState* firstPage;
    FlicDecoderState* lastPage;
    bool takeFirst;
    bool takeLast;
};
// After a save that succeeded: keeps the pages with the file as it now is,
// its last page's frame starting at `lastStart` and its pages ending at
// `pagesEnd`. A note that cannot be taken leaves nothing known, and takes
// no page, so that the next save walks the file: always FLT_OK.
int32_t flicSequenceNote(FlicDecoderState* kept, int64_t file, uint32_t lastStart,
                         uint32_t pagesEnd, const FlicSequencePages& pages);

// Gives the state's working bitmap, set up without pixels, its pixels,
// cleared: FLT_OK or the kernel's failure.
int32_t flicFillWorkingBitmap(FlicDecoderState* state);

// Decodes pages 1 to `count` into the working bitmap. With compressed pages,
// page `previous` (0: none) is also kept, in edit->previousPage.
int32_t flicDecodeKeeping(FlicEdit* edit, const FlicHeader* header, uint16_t count,
                          uint16_t previous);
// With compressed pages, builds the new page's frame against
// edit->previousPage and, when `next`, the frame of the page in the working
// bitmap against the new page. Nothing to do without them.
int32_t flicPrepareCompressed(FlicEdit* edit, bool next);
// Releases the pages and frames of compressed pages.
void flicEndCompressed(FlicEdit* edit);

// Writes the pad byte that the file's last frame lacks (flicLacksOnlyPad),
// if it lacks one; `pagesEnd` is where the last page ends. The first write
// of an edit, so that the edit leaves a complete file.
int32_t flicRestorePad(int64_t file, uint32_t pagesEnd);

// Frame of the new page at the current position: frame header, the PSTAMP
// chunk when edit->stampSize is not 0, COLOR_256 from the colour data,
// FLI_COPY; with compressed pages, edit->newFrame after the stamp.
int32_t flicWritePageFrame(FlicEdit* edit);

// Writes the frame of the new page at `at` and after it a raw frame of the
// page in the state's working bitmap (with compressed pages, edit->nextFrame),
// in place of the frames [at, end); the
// header then counts `frames` pages. A new first page gets the second-frame
// offset and a ring frame from edit->lastPage to it; after any other page
// the file's end is settled.
int32_t flicWritePageAndRawFrame(FlicEdit* edit, uint32_t at, uint32_t end, uint16_t frames,
                                 bool first);

// The page editors of fltSave.
int32_t flicAppendPage(FlicEdit* edit);
int32_t flicInsertPage(FlicEdit* edit);
int32_t flicReplacePage(FlicEdit* edit);

// Decodes page `page` into the working bitmap of `into`, a state that has
// none yet; flicDisposeWorkingBitmap releases it, also after a failure.
int32_t flicDecodePage(FlicDecoderState* into, int64_t file, const FlicHeader* header,
                       uint16_t page);

// Where the frames after a decoded page lie: the page, where the frame after
// it starts, and where the last page ends.
struct FlicPagesAfter {
    uint16_t page;
    uint32_t resumeAt;
    uint32_t pagesEnd;
};

// The last page, for the ring frame back to a new page 1, into `last`, a
// state without a working bitmap: `from` (holding page after->page) copied
// and decoded on to the last page. With compressed pages that decoding is skipped when it
// would cost more than it saves (flicRingFromLastPage): `last` then holds no
// working bitmap and the ring frame is page 1 standing alone.
// flicDisposeWorkingBitmap releases it, also after a failure.
int32_t flicRingLastPage(FlicDecoderState* last, const FlicDecoderState* from, int64_t file,
                         const FlicHeader* header, const FlicPagesAfter* after, bool compressed);
// Whether that ring frame is a change from the last page, decoded from
// `resumeAt` to `pagesEnd`: always without compressed pages; with them while
// those frames hold at most RING_DECODE_PAGES raw pages' bytes. Page 1
// standing alone costs no decoding and at most one page's bytes more than a
// change from the last page, so beyond that the file grows by at most 1 in
// RING_DECODE_PAGES, while an edit at page 1 of a long file costs no more
// than moving its frames.
bool flicRingFromLastPage(const FlicHeader* header, uint32_t resumeAt, uint32_t pagesEnd,
                          bool compressed);

// Drops everything from `ring`, the end of the last page, on and writes a
// new ring frame there from the last page back to the first, both given.
// The editors know where their pages end from what they located before
// their first write, so no step after it walks the file again.
int32_t flicRebuildRingFrame(SaveRequest* request, int64_t file, FlicDecoderState* firstPage,
                             FlicDecoderState* lastPage, uint32_t ring);

// Ends the file just after its ring frame at `ring` (at `ring` when there
// is none) and sets the header's size to that length.
int32_t flicSettleFileEnd(int64_t file, uint32_t ring);

// fltDeletePage's work on an open FLC file whose header passed the rules:
// the request's run of pages (one page for a count of 0 or 1), refused with
// FLT_ERR_FORMAT before any write when a run of several pages reaches past
// the last page or takes every page (Remove.cpp).
int32_t flicDeletePageOf(DeletePageRequest* request, int64_t file, const FlicHeader* header);
