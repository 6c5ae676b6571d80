/*
 * Puts an errno value into a short lower-case phrase that can follow a colon in a longer message:
 * the switch words the common causes itself, and other values fall through to the C library's
 * text.
 */
#include "SystemMessage.h"

#include <cctype>
#include <cerrno>
#include <cstring>

std::string systemMessage(int error) {
    switch (error) {
        case ENOSPC: return "no space left on the device";
        case EDQUOT: return "disk quota exceeded";
        case EACCES:
        case EPERM: return "permission denied";
        case EROFS: return "read-only file system";
        case ENOENT: return "no such file or folder";
        case EISDIR: return "is a folder";
        case ENOTDIR: return "a part of the path is not a folder";
        case EIO: return "input/output error (the disk or the connection to it failed)";
        case EFBIG:
            return "file too large (past the file size limit, ulimit -f, or the file system's)";
        case ELOOP: return "too many levels of symbolic links";
        case ENAMETOOLONG: return "file name too long";
        case EMFILE:
        case ENFILE: return "too many open files";
        case ENOMEM: return "out of memory";
        default: {
            std::string text = std::strerror(error);
            // Library texts usually open with a capital, so the first letter is lowered to match
            // the phrases above. The cast matters: tolower is undefined for a negative char.
            if (!text.empty())
                text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
            return text;
        }
    }
}
