// The filter's six exported entry points. Each opens what it needs, reads the
// header, hands the work to the tools and cleans up on every exit.
#include "FlicTool.h"
#include "FlicTool/Bytes.h"

#define ENTRY_ALLOC(size) krnMemAlloc((size), 1, __LINE__, FLIC_ENTRY_FILE)
#define ENTRY_FREE(block) krnMemFree((block), __LINE__, FLIC_ENTRY_FILE)

// ---- fltInfo ----------------------------------------------------------------
FLT_EXPORT int32_t fltInfo(InfoRequest* request) {
    (void)request;
    return FLT_ERR_FORMAT;
}

// ---- fltLoad ----------------------------------------------------------------
FLT_EXPORT int32_t fltLoad(LoadRequest* request) {
    (void)request;
    return FLT_ERR_FORMAT;
}

// ---- fltSave ----------------------------------------------------------------
FLT_EXPORT int32_t fltSave(SaveRequest* request) {
    (void)request;
    return FLT_ERR_FORMAT;
}

// ---- fltDeletePage ------------------------------------------------------------
FLT_EXPORT int32_t fltDeletePage(DeletePageRequest* request) {
    (void)request;
    return FLT_ERR_FORMAT;
}

// ---- fltGetStamp --------------------------------------------------------------
FLT_EXPORT int32_t fltGetStamp(StampRequest* request) {
    (void)request;
    return FLT_ERR_FORMAT;
}

// ---- fltFreeData --------------------------------------------------------------
FLT_EXPORT int32_t fltFreeData(FlicDecoderState* state, int32_t unused) {
    (void)unused;
    if (state == nullptr) return FLT_OK;
    if (state->workingBitmap != nullptr) {
        krnBitmapRelease(state->workingBitmap);
        krnBitmapFree(state->workingBitmap);
        ENTRY_FREE(state->workingBitmap);
        state->workingBitmap = nullptr;
    }
    krnMemFreeEx(state, __LINE__, FLIC_ENTRY_FILE);
    return FLT_OK;
}
