// New files page by page, and the edits of an existing FLC file, each made
// as a new version that takes the file's place only when complete.
#include "Internal.h"
#include "MorvixHost.h"
#include "Saving.h"
#include "TestPoints.h"

namespace {

using flicapi::filter;
using flicapi::fromFilter;

// Most milliseconds a FLIC header's delay holds.
constexpr int32_t MAX_DELAY_MS = 65535000;
constexpr int32_t MAX_SIDE = 65535;

int createWriter(const char* path, int32_t width, int32_t height, int32_t delay,
                 flic_writer** out) {
    if (out == nullptr) return FLIC_ERR_ARGUMENT;
    *out = nullptr;
    if (path == nullptr || width < 1 || height < 1 || delay < 0 || delay > MAX_DELAY_MS)
        return FLIC_ERR_ARGUMENT;
    if (width > MAX_SIDE || height > MAX_SIDE) return FLIC_ERR_SIZE;
    if (!morvixBitmapFits(width, height, 8)) return FLIC_ERR_LIMIT;
    auto* writer = new flic_writer;
    int result = flicapi::beginNewFile(path, writer->file);
    if (result != FLIC_OK) {
        delete writer;
        return result;
    }
    writer->width = width;
    writer->height = height;
    writer->delay = delay;
    *out = writer;
    return FLIC_OK;
}

int addPage(flic_writer* writer, const flic_page* page) {
    if (writer == nullptr) return FLIC_ERR_ARGUMENT;
    if (writer->failed != FLIC_OK) return writer->failed;
    if (writer->pages >= FLT_MAX_PAGES) return FLIC_ERR_TOO_MANY;
    flicapi::ReadyPage ready;
    int result = flicapi::preparePage(page, writer->width, writer->height, ready);
    if (result == FLIC_ERR_ARGUMENT) return result;  // the writer goes on: nothing was written
    if (result == FLIC_OK) {
        bool first = writer->pages == 0;
        // The first page gives the file its delay; a delay of 0 is the file's own (none).
        kit::SaveSettings settings{.saveFlags = first ? 0u : SAVE_APPEND,
                                   .delay = first ? writer->delay : 0,
                                   .sequence = &writer->sequence};
        result = flicapi::savePage(flicapi::filterName(writer->file), ready, settings, first);
    }
    if (result == FLIC_OK) {
        testPoint("saved");
        writer->pages++;
    } else {
        writer->failed = result;  // the file may be half-written: no page more
    }
    return result;
}

// Ends the writer: its new file, unless in place, goes with it.
void endWriter(flic_writer* writer) {
    kit::freeState(filter(), &writer->sequence);
    delete writer;
}

int finishWriter(flic_writer* writer) {
    if (writer == nullptr) return FLIC_ERR_ARGUMENT;
    int result = writer->failed != FLIC_OK ? writer->failed
                 : writer->pages == 0      ? FLIC_ERR_PAGE
                                           : FLIC_OK;
    kit::freeState(filter(), &writer->sequence);
    if (result == FLIC_OK) result = flicapi::commitNewVersion(writer->file);
    endWriter(writer);
    return result;
}

// ---- Edits ----------------------------------------------------------------------

// One edit of an FLC file: the file locked, its information, and its copy.
struct Edit {
    flicapi::NewVersion version;
    flic_info info{};
};

// Locks the FLC file at `path`, reads its information and makes the copy
// the edit changes.
int beginEdit(const char* path, Edit& edit) {
    if (path == nullptr) return FLIC_ERR_ARGUMENT;
    int result = flicapi::lockForEdit(path, edit.version);
    if (result != FLIC_OK) return result;
    flic_file* file = nullptr;
    result = flic_open(edit.version.file.name().c_str(), &file);
    if (result != FLIC_OK) return result;
    flic_get_info(file, &edit.info);
    flic_close(file);
    if (edit.info.format != FLIC_FORMAT_FLC) return FLIC_ERR_NOT_FLC;
    return flicapi::copyForEdit(path, edit.version);
}

// The edit's copy in the file's place, once the filter changed it.
int finishEdit(Edit& edit) {
    testPoint("saved");
    return flicapi::commitNewVersion(edit.version);
}

bool hasStamp(const std::string& name) {
    kit::LoadedStamp stamp;
    return kit::getStamp(filter(), name, stamp, false) == FLT_OK;
}

// Saves one page into the edit's copy and puts the copy in the file's place.
int editPage(const char* path, int32_t page, uint32_t saveFlags, uint32_t pageFlags,
             const flic_page* newPage, bool insert) {
    Edit edit;
    int result = beginEdit(path, edit);
    if (result != FLIC_OK) return result;
    int32_t last = insert ? edit.info.pages + 1 : edit.info.pages;
    if (saveFlags == 0 && (page < 1 || page > last)) return FLIC_ERR_PAGE;
    if ((insert || saveFlags == SAVE_APPEND) && edit.info.pages >= FLT_MAX_PAGES)
        return FLIC_ERR_TOO_MANY;
    if (insert && page == last)
        saveFlags = SAVE_APPEND, pageFlags = 0;  // after the last page: an append
    flicapi::ReadyPage ready;
    result = flicapi::preparePage(newPage, edit.info.width, edit.info.height, ready);
    if (result != FLIC_OK) return result;
    const std::string& name = flicapi::filterName(edit.version);
    // A new page 1 gets the stamp when the file had one.
    bool stamp = saveFlags == 0 && page == 1 && hasStamp(name);
    kit::SaveSettings settings{.saveFlags = saveFlags, .pageFlags = pageFlags, .page = page};
    result = flicapi::savePage(name, ready, settings, stamp);
    return result == FLIC_OK ? finishEdit(edit) : result;
}

int deletePages(const char* path, int32_t first, int32_t count) {
    if (count < 1) return FLIC_ERR_ARGUMENT;
    Edit edit;
    int result = beginEdit(path, edit);
    if (result != FLIC_OK) return result;
    if (first < 1 || first > edit.info.pages || count > edit.info.pages - first + 1)
        return FLIC_ERR_PAGE;
    if (count >= edit.info.pages) return FLIC_ERR_LAST_PAGE;
    morvixClearWriteError();
    // The page after the run in its smallest form, and a ring frame after a
    // removed last page, as the library's saves store pages.
    int32_t deleted = kit::deletePage(filter(), flicapi::filterName(edit.version), first,
                                      count == 1 ? 0 : count, DELETE_COMPRESSED);
    if (morvixWriteError() != 0) return FLIC_ERR_WRITE;
    result = fromFilter(deleted);
    return result == FLIC_OK ? finishEdit(edit) : result;
}

}  // namespace

extern "C" {

FLIC_API int flic_writer_create(const char* path, int32_t width, int32_t height, int32_t delay_ms,
                                flic_writer** writer) {
    return flicapi::guarded([&] { return createWriter(path, width, height, delay_ms, writer); });
}

FLIC_API int flic_writer_add_page(flic_writer* writer, const flic_page* page) {
    return flicapi::guarded([&] { return addPage(writer, page); });
}

FLIC_API int flic_writer_finish(flic_writer* writer) {
    return flicapi::guarded([&] { return finishWriter(writer); });
}

FLIC_API void flic_writer_abort(flic_writer* writer) {
    if (writer != nullptr) endWriter(writer);
}

FLIC_API int flic_append(const char* path, const flic_page* page) {
    return flicapi::guarded([&] { return editPage(path, 0, SAVE_APPEND, 0, page, false); });
}

FLIC_API int flic_insert(const char* path, int32_t page, const flic_page* new_page) {
    return flicapi::guarded([&] { return editPage(path, page, 0, PAGE_INSERT, new_page, true); });
}

FLIC_API int flic_replace(const char* path, int32_t page, const flic_page* new_page) {
    return flicapi::guarded([&] { return editPage(path, page, 0, PAGE_REPLACE, new_page, false); });
}

FLIC_API int flic_delete(const char* path, int32_t first, int32_t count) {
    return flicapi::guarded([&] { return deletePages(path, first, count); });
}

}  // extern "C"
