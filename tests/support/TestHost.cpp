#include "TestHost.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Morvix.h"
#include "MorvixDebug.h"

namespace fs = std::filesystem;

namespace th {

namespace {

fs::path runRoot() {
    static const fs::path root = [] {
        fs::path p = fs::temp_directory_path() / ("flic-tests-" + std::to_string(getpid()));
        fs::remove_all(p);
        fs::create_directories(p);
        return p;
    }();
    return root;
}

// Removes the run's temporary folder when the test program ends.
struct TempCleanup : ::testing::Environment {
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(runRoot(), ec);
    }
};
const auto* const cleanupRegistration = ::testing::AddGlobalTestEnvironment(new TempCleanup);

// Runs host-side kernel work without counting or failing it.
struct HostWork {
    HostWork() { morvixPauseFaults(true); }
    ~HostWork() { morvixPauseFaults(false); }
};

void rgbToHost(const Bytes& rgb, uint8_t* table) {
    std::memset(table, 0, HOST_COLOR_TABLE_SIZE);
    hostColorsFromRgb(rgb.data(), static_cast<int32_t>(std::min<size_t>(rgb.size() / 3, 256)), table);
}

}  // namespace

std::string tempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "global";
    for (char& c : name)
        if (c == '/') c = '_';
    fs::path p = runRoot() / name;
    fs::create_directories(p);
    return p.string();
}

std::string tempPath(const std::string& name) { return tempDir() + "/" + name; }

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool fileExists(const std::string& path) { return fs::exists(path); }

Bytes numbered(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

Bytes readAt(int64_t file, int64_t offset, uint32_t count) {
    Bytes b(count);
    EXPECT_EQ(krnFileSeek(file, offset, KRN_SEEK_SET), offset);
    int32_t n = krnFileRead(file, b.data(), count);
    b.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return b;
}

void expectNoLeaks() {
    auto blocks = morvixLiveBlocks();
    for (const auto& b : blocks)
        ADD_FAILURE() << "live block of " << b.size << " bytes from " << b.file << ":" << b.line;
    auto files = morvixOpenFiles();
    for (const auto& f : files) ADD_FAILURE() << "open handle " << f.handle << " for " << f.name;
}

// ---- Loading -------------------------------------------------------------------

namespace {

struct LoadContext {
    LoadedPage* page;
    int32_t failOnRow;
    int32_t failResult;
};

int32_t recordRow(int64_t hostValue, HostBitmap* output, uint8_t* row, uint32_t rowFlags,
                  int32_t rowIndex, int32_t rowCount, int64_t callbackValue) {
    auto* ctx = reinterpret_cast<LoadContext*>(hostValue);
    EXPECT_EQ(hostValue, callbackValue);
    EXPECT_EQ(rowCount, 1);
    LoadedPage* p = ctx->page;
    p->rowFlags.push_back(rowFlags);
    p->rowIndices.push_back(rowIndex);
    p->pixels.insert(p->pixels.end(), row, row + output->width);
    if (morvixShouldFail(MorvixService::Callback)) return CALLBACK_FAULT;
    if (rowIndex == ctx->failOnRow) return ctx->failResult;
    return 1;
}

}  // namespace

LoadedPage loadPage(const std::string& path, int32_t page, FilterDataBlock* data,
                    int32_t failOnRow, int32_t failResult) {
    LoadedPage result;
    LoadContext ctx{&result, failOnRow, failResult};
    HostBitmap output{};
    PageOptions options{0, page};
    LoadRequest request{};
    request.fileName = path.c_str();
    request.output = &output;
    request.rows = recordRow;
    request.callbackValue = reinterpret_cast<int64_t>(&ctx);
    request.hostValue = reinterpret_cast<int64_t>(&ctx);
    request.data = data;
    request.page = &options;
    result.result = fltLoad(&request);
    HostWork work;
    result.width = output.width;
    result.height = output.height;
    result.delay = output.delay;
    result.viewPerspective = output.viewPerspective;
    result.colorOrder = output.colorOrder;
    uint8_t table[1024] = {};
    int32_t n = morvixBitmapColors(&output, table);
    if (n > 0) {
        result.rgb.assign(768, 0);
        rgbFromHostColors(table, std::min(n, 256), result.rgb.data());
    }
    krnBitmapRelease(&output);
    krnBitmapFree(&output);
    return result;
}

int32_t fileInfo(const std::string& path, FileInfoRecord* info, FilterDataBlock* data,
                 PageOptions* page) {
    int64_t file;
    {
        HostWork work;
        file = krnFileOpen(path.c_str(), KRN_O_RDONLY, KRN_S_IREAD);
    }
    if (file == KRN_NO_FILE) return FLT_ERR_OPEN_READ;
    InfoRequest request{file, info, data, page};
    int32_t r = fltInfo(&request);
    HostWork work;
    krnFileClose(file);
    return r;
}

void freeData(FilterDataBlock* data) {
    if (data->state != nullptr) fltFreeData(data->state, 0);
    data->state = nullptr;
}

std::vector<LoadedPage> loadAll(const std::string& path) {
    std::vector<LoadedPage> pages;
    FileInfoRecord info{};
    FilterDataBlock data{};
    PageOptions options{0, 1};
    int32_t r = fileInfo(path, &info, &data, &options);
    if (r != FLT_OK) {
        LoadedPage failed;
        failed.result = r;
        pages.push_back(failed);
        freeData(&data);
        return pages;
    }
    for (int32_t p = 1; p <= info.pageCount; ++p) {
        pages.push_back(loadPage(path, p, &data));
        if (pages.back().result != FLT_OK) break;
    }
    freeData(&data);
    return pages;
}

PageBitmap::PageBitmap(int32_t width, int32_t height, const Bytes& pixels, int32_t view) {
    HostWork work;
    EXPECT_EQ(krnBitmapCreate(&b, HOST_BITMAP_SIZE, 1, width, height, 8, 1, nullptr, view, 0, 0), 1);
    for (int32_t y = 0; y < height; ++y)
        krnBitmapPutRow(&b, pixels.data() + static_cast<size_t>(y) * width,
                        view == VIEW_BOTTOM_UP ? height - 1 - y : y, width);
}

PageBitmap::~PageBitmap() {
    HostWork work;
    krnBitmapRelease(&b);
    krnBitmapFree(&b);
}

Bytes PageBitmap::pixels() {
    HostWork work;
    Bytes out, row(b.bytesPerLine);
    for (int32_t y = 0; y < b.height; ++y) {
        krnBitmapGetRow(&b, row.data(), y, b.width);
        out.insert(out.end(), row.begin(), row.begin() + b.width);
    }
    return out;
}

// ---- Saving --------------------------------------------------------------------

SourcePage makePage(int32_t width, int32_t height, uint8_t seed) {
    SourcePage p;
    p.width = width;
    p.height = height;
    p.pixels.resize(static_cast<size_t>(width) * height);
    uint32_t x = 2463534242u ^ seed;
    for (auto& px : p.pixels) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        px = static_cast<uint8_t>((x >> 8) % 7 == 0 ? x : seed);  // runs with some noise
    }
    p.rgb = fb::testPalette(seed);
    return p;
}

StampSource makeStamp(int32_t width, int32_t height) {
    StampSource s;
    s.width = width;
    s.height = height;
    s.bitsPerPixel = 24;
    s.pixels.resize(static_cast<size_t>(width) * height * 3);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* px = &s.pixels[(static_cast<size_t>(y) * width + x) * 3];
            px[0] = static_cast<uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
            px[1] = static_cast<uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
            px[2] = static_cast<uint8_t>((x + y) * 4);
        }
    return s;
}

namespace {

struct SaveContext {
    SaveCalls* calls;
    const SaveArgs* saveArgs;
    int32_t rowsCalls = 0;
};

// SourceDoneCallback is not handed the save-option values, so it finds the
// running save here (each thread its own).
thread_local SaveContext* currentSave = nullptr;


int32_t sourceInfo(HostBitmap* source, HostBitmap** sourceDescriptor, int32_t bitsPerPixel,
                   uint32_t* saveFlags, uint8_t** rowBuffer, int32_t one, int64_t valueA,
                   int64_t valueB, uint8_t** colorData) {
    auto* ctx = reinterpret_cast<SaveContext*>(valueA);
    EXPECT_EQ(valueA, valueB);
    EXPECT_EQ(bitsPerPixel, 8);
    EXPECT_EQ(one, 1);
    (void)saveFlags;
    ctx->calls->info++;
    if (morvixShouldFail(MorvixService::Callback)) return CALLBACK_FAULT;
    *sourceDescriptor = source;
    *rowBuffer = static_cast<uint8_t*>(std::calloc(source->bytesPerLine ? source->bytesPerLine : 1, 1));
    *colorData = static_cast<uint8_t*>(std::calloc(8 + 1024, 1));
    HostWork work;
    morvixBitmapColors(source, *colorData + COLOR_DATA_TABLE_OFFSET);
    return ctx->saveArgs->failInfoResult;
}

int32_t sourceRows(HostBitmap* source, HostBitmap* sourceDescriptor, uint8_t* rowBuffer,
                   int32_t rowIndex, int32_t rowCount, uint32_t saveFlags, int64_t valueA,
                   int64_t valueB, uint8_t* colorData) {
    auto* ctx = reinterpret_cast<SaveContext*>(valueA);
    EXPECT_EQ(valueA, valueB);
    EXPECT_EQ(rowCount, 1);
    EXPECT_EQ(source, sourceDescriptor);
    EXPECT_NE(colorData, nullptr);
    (void)saveFlags;
    ctx->calls->rows++;
    ctx->calls->rowIndices.push_back(rowIndex);
    if (morvixShouldFail(MorvixService::Callback)) return CALLBACK_FAULT;
    if (ctx->rowsCalls++ == ctx->saveArgs->failRowsAt) return CALLBACK_FAULT;
    HostWork work;
    int32_t r = krnBitmapGetRow(sourceDescriptor, rowBuffer, rowIndex,
                                static_cast<int32_t>(sourceDescriptor->bytesPerLine));
    return r > 0 ? 1 : r;
}

void sourceDone(HostBitmap* source, HostBitmap** sourceDescriptor, uint32_t* saveFlags,
                uint8_t** rowBuffer, uint8_t** colorData) {
    (void)source;
    (void)saveFlags;
    currentSave->calls->done++;
    std::free(*rowBuffer);
    std::free(*colorData);
    *rowBuffer = nullptr;
    *colorData = nullptr;
    *sourceDescriptor = nullptr;
}

// Makes a host bitmap holding an 8-bit page (rows in the page's storage order).
bool makePageBitmap(HostBitmap* bitmap, const SourcePage& page) {
    uint8_t table[1024];
    rgbToHost(page.rgb, table);
    if (krnBitmapCreate(bitmap, HOST_BITMAP_SIZE, 1, page.width, page.height, 8, 1, table,
                        page.viewPerspective, 0, 0) != 1)
        return false;
    for (int32_t y = 0; y < page.height; ++y) {
        int32_t storageRow = page.viewPerspective == VIEW_BOTTOM_UP ? page.height - 1 - y : y;
        krnBitmapPutRow(bitmap, page.pixels.data() + static_cast<size_t>(y) * page.width,
                        storageRow, page.width);
    }
    return true;
}

bool makeStampBitmap(HostBitmap* bitmap, const StampSource& stamp) {
    uint8_t table[1024];
    rgbToHost(stamp.rgb, table);
    if (krnBitmapCreate(bitmap, HOST_BITMAP_SIZE, 1, stamp.width, stamp.height,
                        stamp.bitsPerPixel, 1, stamp.bitsPerPixel == 8 ? table : nullptr, 1, 0,
                        0) != 1)
        return false;
    int32_t bpp = stamp.bitsPerPixel / 8;
    std::vector<uint8_t> row(static_cast<size_t>(stamp.width) * bpp);
    for (int32_t y = 0; y < stamp.height; ++y) {
        const uint8_t* src = stamp.pixels.data() + static_cast<size_t>(y) * stamp.width * bpp;
        for (int32_t x = 0; x < stamp.width; ++x) {
            if (bpp == 1) {
                row[x] = src[x];
            } else {  // r, g, b in the fixture; b, g, r in the host bitmap
                row[x * 3 + 0] = src[x * 3 + 2];
                row[x * 3 + 1] = src[x * 3 + 1];
                row[x * 3 + 2] = src[x * 3 + 0];
            }
        }
        krnBitmapPutRow(bitmap, row.data(), y, static_cast<int32_t>(row.size()));
    }
    return true;
}

void disposeBitmap(HostBitmap* bitmap) {
    krnBitmapRelease(bitmap);
    krnBitmapFree(bitmap);
}

}  // namespace

int32_t savePage(const std::string& path, const SourcePage& page, const SaveArgs& saveArgs,
                 SaveCalls* calls) {
    SaveCalls localCalls;
    if (calls == nullptr) calls = &localCalls;
    SaveContext ctx{calls, &saveArgs};
    currentSave = &ctx;

    HostBitmap source{};
    HostBitmap stamp{};
    {
        HostWork work;
        if (!makePageBitmap(&source, page)) return -999;
        source.delay = page.delay;
        if (saveArgs.stamp != nullptr && !makeStampBitmap(&stamp, *saveArgs.stamp)) {
            disposeBitmap(&source);
            return -999;
        }
    }

    PageOptions options{saveArgs.pageFlags, saveArgs.page};
    SaveRequest request{};
    request.fileName = path.c_str();
    request.source = &source;
    request.bitsPerPixel = saveArgs.bitsPerPixel;
    request.format = saveArgs.format;
    request.saveFlags = saveArgs.saveFlags;
    request.options.valueA = reinterpret_cast<int64_t>(&ctx);
    request.options.valueB = reinterpret_cast<int64_t>(&ctx);
    request.options.stamp = saveArgs.stamp != nullptr ? &stamp : nullptr;
    request.options.page = &options;
    request.sourceInfo = sourceInfo;
    request.sourceDone = sourceDone;
    request.sourceRows = sourceRows;
    int32_t r = fltSave(&request);

    HostWork work;
    disposeBitmap(&source);
    if (saveArgs.stamp != nullptr) disposeBitmap(&stamp);
    currentSave = nullptr;
    return r;
}

// ---- Stamp and delete ---------------------------------------------------------------

LoadedStamp getStamp(const std::string& path) {
    LoadedStamp s;
    HostBitmap bitmap{};
    bitmap.structSize = HOST_BITMAP_SIZE;
    StampRequest request{path.c_str(), &bitmap};
    s.result = fltGetStamp(&request);
    HostWork work;
    if (s.result == FLT_OK) {
        s.width = bitmap.width;
        s.height = bitmap.height;
        s.bitsPerPixel = bitmap.bitsPerPixel;
        std::vector<uint8_t> row(bitmap.bytesPerLine);
        for (int32_t y = 0; y < bitmap.height; ++y) {
            krnBitmapGetRow(&bitmap, row.data(), y, bitmap.width);
            s.pixels.insert(s.pixels.end(), row.begin(), row.begin() + bitmap.width);
        }
        s.colors.assign(1024, 0);
        s.colorCount = morvixBitmapColors(&bitmap, s.colors.data());
    }
    disposeBitmap(&bitmap);
    return s;
}

int32_t deletePage(const std::string& path, int32_t page) {
    DeletePageRequest request{path.c_str(), page};
    return fltDeletePage(&request);
}

}  // namespace th
