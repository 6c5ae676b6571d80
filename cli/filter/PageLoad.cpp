#include "filter/PageLoad.h"

#include "MorvixHost.h"
#include "filter/ResultMessage.h"

int32_t loadPagesNoting(const FilterLib& lib, const std::string& path, const FlicFileInfo& info, int32_t first,
                        int32_t last, const PageSink& sink, int32_t& failed, RowStores stores) {
    int32_t delivered = 0;  // the last page the sink had
    int32_t result = loadPages(lib, path, info, first, last, [&](int32_t page, IndexedImage& image, int32_t delay) {
        delivered = page;
        return sink(page, image, delay);
    }, stores);
    failed = result == FLT_OK || result == HOST_STOPPED ? 0 : delivered == 0 ? first : delivered + 1;
    return result;
}

int32_t loadPageList(const FilterLib& lib, const std::string& path, const FlicFileInfo& info,
                     const std::vector<int32_t>& wanted, const PageSink& sink, int32_t& failed, RowStores stores) {
    failed = 0;
    if (wanted.empty()) return FLT_OK;
    size_t next = 0;
    return loadPagesNoting(lib, path, info, wanted.front(), wanted.back(), [&](int32_t page, IndexedImage& image, int32_t delay) {
        if (page != wanted[next]) return true;
        ++next;
        return sink(page, image, delay);
    }, failed, stores);
}

std::string pageFailure(int32_t page, int32_t result) {
    bool ofThePage = result == FLT_ERR_READ || result == FLT_ERR_FORMAT || result == FLT_ERR_TRUNCATED ||
                     result == HOST_BAD_PAGE;
    return (ofThePage && page > 0 ? "page " + std::to_string(page) + ": " : std::string()) + resultMessage(result);
}

int32_t readStampOf(const FilterLib& lib, const std::string& name, IndexedImage& stamp) {
    morvixSetReadOnly(true);
    int32_t result = readStamp(lib, name, stamp);
    morvixSetReadOnly(false);
    return result;
}
