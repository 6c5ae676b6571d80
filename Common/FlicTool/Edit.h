// Pieces shared by the page editors (append, insert, replace, remove). Every
// edit reads all it needs from the file (where the frames it moves and the
// pages end, the pages it keeps through the working bitmap, the first or
// last page for a ring frame) before its first write, so that a failure
// there leaves the file as it was and a file that cannot be edited is
// refused untouched.
#pragma once

#include "../FlicTool.h"

// The offset of a frame (flicFindFrame) that does not lie before `after`;
// FLT_ERR_READ otherwise. Leaves the file position anywhere.
int32_t flicLocateFrame(int32_t frame, uint32_t after, const FlicHeader* header, int64_t file,
                        uint32_t* offset);
// FLT_ERR_FORMAT when one page more would take the file beyond the frame
// count the reader accepts.
int32_t flicCheckRoomForPage(const FlicHeader* header);

// Header patch carrying the header's own values, with frames and the
// second-frame offset given.
FlicHeaderPatch flicPatchOf(const FlicHeader* header, uint16_t frames, uint32_t secondFrame);

// Size of the page an editor writes: the page bitmap's, else the source's.
uint32_t flicPagePixels(const HostBitmap* page, const HostBitmap* source);
// Size of the frame flicWritePageFrame writes.
uint32_t flicPageFrameSize(const HostBitmap* page, const HostBitmap* source, uint32_t stampSize);

// Postage stamp of a new first page. `stamp` is the caller's 272-byte
// descriptor; *made tells whether flicDropStamp has a stamp to release, which
// it must be once, written or not.
int32_t flicPrepareStamp(const SaveRequest* request, HostBitmap* stamp, uint32_t* chunkSize,
                         bool* made);
void flicDropStamp(HostBitmap* stamp, bool* made);

// Work of an insert or a replace: the descriptor for a new first page's
// stamp and the file's last page, for a new ring frame. flicEndPageEdit
// releases both.
struct FlicPageEdit {
    HostBitmap* stamp;
    bool stampMade;
    FlicDecoderState lastPage;
};
void flicEndPageEdit(FlicPageEdit* work);

// The host's page (a bitmap at the file's size) with the colours of the
// host's colour data, as a state the ring frame writer reads from.
void flicHostPageState(HostBitmap* page, const uint8_t* colorData, FlicDecoderState* state);

// Writes the pad byte that the file's last frame lacks (flicLacksOnlyPad),
// if it lacks one; `pagesEnd` is where the last page ends. The first write
// of an edit, so that the edit leaves a complete file.
int32_t flicRestorePad(int64_t file, uint32_t pagesEnd);

// Frame of a new page at the current position: frame header, the PSTAMP
// chunk when chunkSize is not 0, COLOR_256 from the colour data, FLI_COPY.
int32_t flicWritePageFrame(HostBitmap* page, SaveRequest* request, uint8_t* colorData,
                           HostBitmap* source, HostBitmap* stamp, uint32_t stampSize,
                           int64_t file);

// Writes the frame of a new page at `at` (with work->stamp when stampSize is
// not 0) and after it a raw frame of the page in the state's working bitmap,
// in place of the frames [at, end); the header then counts `frames` pages.
// A new first page gets the second-frame offset and a ring frame from
// work->lastPage to it; after any other page the file's end is settled.
int32_t flicWritePageAndRawFrame(uint32_t at, uint32_t end, uint16_t frames, bool first,
                                 uint32_t stampSize, HostBitmap* page, SaveRequest* request,
                                 FlicHeader* header, uint8_t* colorData, HostBitmap* source,
                                 FlicDecoderState* state, int64_t file, FlicPageEdit* work);

// Decodes the file's last page into the working bitmap of `last`, a state
// that has none yet; flicDisposeWorkingBitmap releases it, also after a failure.
int32_t flicDecodeLastPage(const FlicHeader* header, int64_t file, FlicDecoderState* last);

// Drops everything from the end of the last page on and writes a new ring
// frame from the last page back to the first, both given.
int32_t flicRebuildRingFrame(SaveRequest* request, FlicDecoderState* firstPage,
                             FlicDecoderState* lastPage, int64_t file);

// Ends the file just after its ring frame (after its last page when it has
// none) and sets the header's size to that length.
int32_t flicSettleFileEnd(int64_t file);

// fltDeletePage's work on an open FLC file whose header passed the rules:
// the only page, the last page, or any other through flicRemovePage.
int32_t flicDeletePageOf(DeletePageRequest* request, const FlicHeader* header, int64_t file);
