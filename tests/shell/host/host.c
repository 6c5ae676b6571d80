/* A host in C: loads the installed filter by its versioned name and, through
 * the six entry points alone, reads a file's information and a page, writes
 * a new file of that page, and reads the new file's page back.
 *   host FILTER FILE NEW */
#include <dlfcn.h>
#include <flic/MorvixHost.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Pixels take one byte each with no padding between rows, so row y starts at y * width. */
typedef struct Page {
    int32_t width, height;
    uint8_t* pixels;
    int32_t rows;
} Page;

static int32_t takeRow(int64_t host, HostBitmap* output, uint8_t* row, uint32_t flags,
                       int32_t index, int32_t count, int64_t value) {
    /* The host value is the Page address that loadPage put into its LoadRequest, cast back from an
       integer. */
    Page* page = (Page*)(intptr_t)host;
    (void)flags, (void)value;
    /* The pixel block was sized from the information record, so a row of another width or an index
       outside the height would make the copy below run past it. */
    if (count != 1 || index < 0 || index >= page->height || output->width != page->width)
        return FLT_ERR_FORMAT;
    memcpy(page->pixels + (size_t)index * page->width, row, (size_t)page->width);
    page->rows++;
    return FLT_OK;
}

static int32_t sourceInfo(HostBitmap* source, HostBitmap** descriptor, int32_t bits,
                          uint32_t* flags, uint8_t** row, int32_t one, int64_t a, int64_t b,
                          uint8_t** colors) {
    (void)bits, (void)flags, (void)one, (void)a, (void)b;
    *descriptor = source;
    *row = calloc(source->bytesPerLine, 1);
    *colors = calloc(COLOR_DATA_TABLE_OFFSET + HOST_COLOR_TABLE_SIZE, 1);
    if (*row == NULL || *colors == NULL) return FLT_ERR_NOMEM;
    /* The table sits COLOR_DATA_TABLE_OFFSET bytes into the block, which is why the block was
       allocated with that offset added to the table's size. */
    morvixBitmapColors(source, *colors + COLOR_DATA_TABLE_OFFSET);
    return FLT_OK;
}

static int32_t sourceRows(HostBitmap* source, HostBitmap* descriptor, uint8_t* row, int32_t index,
                          int32_t count, uint32_t flags, int64_t a, int64_t b, uint8_t* colors) {
    (void)source, (void)count, (void)flags, (void)a, (void)b, (void)colors;
    /* Only a positive result counts as a row read; zero is turned into a read error as well. */
    return krnBitmapGetRow(descriptor, row, index, (int32_t)descriptor->bytesPerLine) > 0
               ? FLT_OK
               : FLT_ERR_READ;
}

static void sourceDone(HostBitmap* source, HostBitmap** descriptor, uint32_t* flags, uint8_t** row,
                       uint8_t** colors) {
    (void)source, (void)flags;
    /* Either pointer may be NULL when sourceInfo got only one of its two blocks; free accepts
       that. */
    free(*row);
    free(*colors);
    *row = *colors = NULL;
    *descriptor = NULL;
}

/* Page `number` of `name` into `page` and its host colour table into `table`. */
static int32_t loadPage(void* filter, const char* name, int32_t number, Page* page,
                        uint8_t* table) {
    FltInfoFn info = (FltInfoFn)dlsym(filter, "fltInfo");
    FltLoadFn load = (FltLoadFn)dlsym(filter, "fltLoad");
    FltFreeDataFn freeData = (FltFreeDataFn)dlsym(filter, "fltFreeData");
    FileInfoRecord record = {0};
    /* Zeroed so that the test of data.state at the end can tell whether there is anything to free. */
    FilterDataBlock data = {0};
    PageOptions options = {0, number};
    int64_t file = krnFileOpen(name, KRN_O_RDONLY, KRN_S_IREAD);
    InfoRequest infoRequest = {file, &record, &data, &options};
    int32_t result = file == KRN_NO_FILE ? FLT_ERR_OPEN_READ : info(&infoRequest);
    /* The handle serves the information call only; the load request below carries the file's name
       instead. */
    if (file != KRN_NO_FILE) krnFileClose(file);
    HostBitmap output = {0};
    output.structSize = HOST_BITMAP_SIZE;
    if (result == FLT_OK) {
        page->width = record.width;
        page->height = record.height;
        page->pixels = malloc((size_t)record.width * record.height);
        LoadRequest request = {name, &output, takeRow, 0, (int64_t)(intptr_t)page, &data, &options};
        result = page->pixels != NULL ? load(&request) : FLT_ERR_NOMEM;
        /* A page that does not yield a full table of 256 colours is a failure, because main
           compares whole tables. */
        if (result == FLT_OK && morvixBitmapColors(&output, table) != 256) result = FLT_ERR_FORMAT;
    }
    /* Reached on every path, even when the file did not open, so output starts zeroed apart from
       its size. */
    krnBitmapRelease(&output);
    krnBitmapFree(&output);
    if (data.state != NULL) freeData(data.state, 0);
    return result;
}

int main(int argc, char** argv) {
    void* filter = argc == 4 ? dlopen(argv[1], RTLD_NOW) : NULL;
    if (filter == NULL) return 2;
    /* Zeroed so that the frees at the end get NULL when a load stops before its allocation. */
    Page page = {0}, again = {0};
    uint8_t table[HOST_COLOR_TABLE_SIZE], tableAgain[HOST_COLOR_TABLE_SIZE];
    int32_t result = loadPage(filter, argv[2], 2, &page, table);
    HostBitmap source = {0};
    if (result == FLT_OK)
        result = krnBitmapCreate(&source, HOST_BITMAP_SIZE, 1, page.width, page.height, 8, 1, table,
                                 VIEW_TOP_DOWN, 0, 0);
    /* The first row that fails sets result, which ends the loop and skips both the save and the
       second load. */
    for (int32_t y = 0; y < page.height && result == FLT_OK; ++y)
        if (krnBitmapPutRow(&source, page.pixels + (size_t)y * page.width, y, page.width) !=
            page.width)
            result = FLT_ERR_WRITE;
    if (result == FLT_OK) {
        PageOptions options = {0, 1};
        SaveRequest request = {0};
        request.fileName = argv[3];
        request.source = &source;
        request.bitsPerPixel = 8;
        request.format = FORMAT_FLC;
        request.options.page = &options;
        request.sourceInfo = sourceInfo;
        request.sourceDone = sourceDone;
        request.sourceRows = sourceRows;
        result = ((FltSaveFn)dlsym(filter, "fltSave"))(&request);
    }
    krnBitmapRelease(&source);
    krnBitmapFree(&source);
    if (result == FLT_OK) result = loadPage(filter, argv[3], 1, &again, tableAgain);
    /* The order matters: both loads have succeeded and the sizes agree before memcmp reads either
       pixel block, so one byte count fits both. */
    int same = result == FLT_OK && again.width == page.width && again.height == page.height &&
               memcmp(again.pixels, page.pixels, (size_t)page.width * page.height) == 0 &&
               memcmp(table, tableAgain, sizeof table) == 0;
    printf("%d %dx%d %s\n", result, page.width, page.height, same ? "same" : "different");
    free(page.pixels);
    free(again.pixels);
    dlclose(filter);
    /* The exit status is 0 for a page that came back the same and 1 for a difference or an error;
       2 above means the filter was never loaded. */
    return same ? 0 : 1;
}
