/* libflic: read, write and edit FLI and FLC animations.
 *
 * An animation is a run of pages of one size, each page 8-bit colour
 * indices on its own palette of 256 colours (red, green, blue). Pages are
 * numbered from 1. FLI and FLC files are read; FLC files are written and
 * edited.
 *
 * Results: every function that can fail returns FLIC_OK (0) or a negative
 * FLIC_ERR_* code; flic_error_message() says what a code means.
 *
 * Files: libflic writes files as the flic tool does. A new file appears
 * at its name only when it is complete (flic_writer_finish); an edit
 * (flic_append and the rest) makes the new version beside the file and
 * puts it in the file's place only when every step succeeded, so a failure
 * or a crash leaves the file as it was. Until then the new version has no
 * name in the folder (where the file system allows; elsewhere a name
 * ".NAME.flic-XXXXXX", which the next write of NAME removes should the
 * program die), and no name in the folder is trusted once made: someone
 * who may write the folder and swaps a name for a link to another file, a
 * hard link or a file of their own never gets anything written there, and
 * a swap the library sees fails the call (FLIC_ERR_CHANGED). (Where /proc
 * is not mounted, the new version's name is trusted while it is written.)
 * A symbolic link is written through: the file it names gets the new
 * version and the link stays. The new version keeps the file's owner,
 * group, mode, ACLs and extended attributes; where the owner or group
 * cannot be kept (editing another user's file), it is the caller's, without
 * the set-user-ID and set-group-ID bits (and "trusted." attributes are
 * seen, and so kept, only by a process with CAP_SYS_ADMIN). A file with
 * several names (hard links) is refused (FLIC_ERR_LINKS): a new version
 * would leave the other names on the old one. An edit needs the
 * permission to write the file itself, not only its folder
 * (FLIC_ERR_DENIED). Edits hold an exclusive flock(2) lock on the file
 * from start to end, as the flic tool's do, and pass the tool's turnstile
 * on the way to it, so that edits of one file by both follow one another
 * and readers that keep coming cannot hold an edit off. The versions
 * reach the disk before they take the file's place.
 *
 * Threads: every function may be called from any thread, several at once.
 * A flic_file or a flic_writer belongs to one thread at a time; it may move
 * to another thread when the program hands it over (with a mutex or a
 * thread join, say). Editing a file while another call reads or writes the
 * same file is the program's to prevent; a flic_file reads the version of
 * the file that was there when it was opened.
 */
#ifndef FLIC_FLIC_H
#define FLIC_FLIC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(FLIC_BUILDING_LIBRARY)
#define FLIC_API __attribute__((visibility("default")))
#else
#define FLIC_API
#endif

/* ---- Results ------------------------------------------------------------ */
enum {
    FLIC_OK = 0,
    FLIC_ERR_ARGUMENT = -1,   /* a null pointer, a size or a count out of range */
    FLIC_ERR_PAGE = -2,       /* no such page in the file */
    FLIC_ERR_SIZE = -3,       /* a page of another size than the animation's */
    FLIC_ERR_NOMEM = -4,      /* memory could not be had */
    FLIC_ERR_LIMIT = -5,      /* the page is larger than the kernel's bitmap limit */
    FLIC_ERR_OPEN = -6,       /* the file cannot be opened or made */
    FLIC_ERR_READ = -7,       /* the file cannot be read */
    FLIC_ERR_WRITE = -8,      /* the file cannot be written */
    FLIC_ERR_FORMAT = -9,     /* not a FLIC file, or a damaged one */
    FLIC_ERR_TRUNCATED = -10, /* the file ends before its last page */
    FLIC_ERR_NOT_FLC = -11,   /* an edit of a FLI file: only FLC files are edited */
    FLIC_ERR_NOSTAMP = -12,   /* the file holds no postage stamp */
    FLIC_ERR_TOO_MANY = -13,  /* a file holds at most 4000 pages */
    FLIC_ERR_LAST_PAGE = -14, /* a delete would leave no page */
    FLIC_ERR_FAILED = -15,    /* any other failure of the filter or the kernel */
    FLIC_ERR_DENIED = -16,    /* no permission to write (or to replace) the file */
    FLIC_ERR_LINKS = -17,     /* the file has several names (hard links) */
    FLIC_ERR_CHANGED = -18    /* another program changed the file's name meanwhile */
};

/* What a result code means, in a short English sentence; never null. */
FLIC_API const char* flic_error_message(int code);

/* The library's version, "1.0.0". */
FLIC_API const char* flic_version(void);

/* ---- Reading ------------------------------------------------------------ */
enum { FLIC_FORMAT_FLI = 1, FLIC_FORMAT_FLC = 2 };

typedef struct flic_info {
    int32_t format; /* FLIC_FORMAT_FLI or FLIC_FORMAT_FLC */
    int32_t width;  /* pixels */
    int32_t height; /* pixels */
    int32_t pages;  /* at least 1 */
} flic_info;

typedef struct flic_file flic_file;

/* Opens an animation for reading. On success *file is the open file, which
 * flic_close ends; on failure *file is null. */
FLIC_API int flic_open(const char* path, flic_file** file);
FLIC_API void flic_close(flic_file* file);
FLIC_API int flic_get_info(const flic_file* file, flic_info* info);

/* Decodes page `page` (1 to pages) into `pixels` (width x height indices,
 * top row first; `size` bytes of room) and, when not null, its palette into
 * `palette` (256 x red, green, blue: 768 bytes) and the time to show it into
 * `delay_ms`. Pages read in order cost one frame each; a page before the
 * last one read is decoded from the start of the file. */
FLIC_API int flic_read_page(flic_file* file, int32_t page, uint8_t* pixels, size_t size,
                            uint8_t* palette, int32_t* delay_ms);
/* The same as red, green, blue pixels (width x height x 3 bytes). */
FLIC_API int flic_read_page_rgb(flic_file* file, int32_t page, uint8_t* rgb, size_t size,
                                int32_t* delay_ms);

/* The postage stamp: a small picture of the animation that FLC files keep.
 * Its size into *width and *height; with `pixels` not null, also its
 * indices (`size` bytes of room) and, with `palette` not null, its palette
 * (768 bytes). FLIC_ERR_NOSTAMP when the file has none. */
FLIC_API int flic_read_stamp(flic_file* file, int32_t* width, int32_t* height, uint8_t* pixels,
                             size_t size, uint8_t* palette);

/* ---- Pages to write ------------------------------------------------------ */
enum { FLIC_PIXELS_INDEXED = 1, FLIC_PIXELS_RGB = 2 };

/* A page handed to a writer or an edit, of the animation's size.
 * FLIC_PIXELS_INDEXED: `pixels` holds width x height indices on `palette`
 * (256 x red, green, blue). FLIC_PIXELS_RGB: `pixels` holds width x height
 * red, green, blue triples and `palette` is not used: a page of at most 256
 * colours keeps them exactly, one of more is reduced to 256 colours chosen
 * for it (median cut) and mapped to the nearest of them. */
typedef struct flic_page {
    int32_t kind;           /* FLIC_PIXELS_INDEXED or FLIC_PIXELS_RGB */
    const uint8_t* pixels;  /* top row first */
    const uint8_t* palette; /* 768 bytes, for FLIC_PIXELS_INDEXED */
} flic_page;

/* ---- Writing a new file -------------------------------------------------- */
typedef struct flic_writer flic_writer;

/* Starts a new FLC file of width x height pixels (1 to 65535 each) that
 * shows each page for `delay_ms` milliseconds (0 to 65535000; 0: as fast
 * as the player goes). Nothing appears at `path` until flic_writer_finish.
 * `path` names a file to make in a folder that exists, or an existing
 * regular file, which the call is the request to replace (there is no
 * separate permission to ask): the new file takes its place as an edit's
 * new version does, keeping its owner, group, mode, ACLs and attributes,
 * only when the process may write that file or owns it
 * (FLIC_ERR_DENIED) and it has one name (FLIC_ERR_LINKS). A device, a
 * FIFO or a folder is refused (FLIC_ERR_OPEN). */
FLIC_API int flic_writer_create(const char* path, int32_t width, int32_t height, int32_t delay_ms,
                                flic_writer** writer);
/* Adds a page after the last one. Pages are stored in their smallest form
 * (a delta against the page before, byte runs or raw pixels); the first
 * page also gives the file its postage stamp. */
FLIC_API int flic_writer_add_page(flic_writer* writer, const flic_page* page);
/* Puts the file at `path` (at least one page must have been added) and
 * ends the writer, whatever the result. Where `path` named a file when the
 * writer was made, the new file replaces the one it names now, under that
 * file's lock (after an edit of it in progress); where it named none, a
 * file another program made there meanwhile is left as it is
 * (FLIC_ERR_CHANGED). */
FLIC_API int flic_writer_finish(flic_writer* writer);
/* Ends the writer and removes what it wrote; `path` is left as it was. */
FLIC_API void flic_writer_abort(flic_writer* writer);

/* ---- Editing an FLC file ------------------------------------------------- */
/* Each is one edit: the file is left as it was unless the whole edit
 * succeeds. Pages are stored as flic_writer_add_page stores them. */
FLIC_API int flic_append(const char* path, const flic_page* page);
/* The new page becomes page `page` (1 to pages + 1). */
FLIC_API int flic_insert(const char* path, int32_t page, const flic_page* new_page);
FLIC_API int flic_replace(const char* path, int32_t page, const flic_page* new_page);
/* Deletes `count` pages (at least 1) from page `first` on; at least one
 * page must stay. */
FLIC_API int flic_delete(const char* path, int32_t first, int32_t count);

#ifdef __cplusplus
}
#endif

#endif /* FLIC_FLIC_H */
