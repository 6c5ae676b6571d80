// The FLIC format's constants: sizes, types and limits of the header, the
// frames and the chunks, defined once for the readers, the writers and the
// editors (included by FlicTool.h).
#pragma once

#include <cstdint>

inline constexpr uint32_t FLIC_HEADER_SIZE = 128;
inline constexpr uint32_t FLIC_FRAME_HEADER_SIZE = 16;
inline constexpr uint32_t FLIC_CHUNK_HEADER_SIZE = 6;

inline constexpr uint16_t FLIC_TYPE_FLI = 0xAF11;
inline constexpr uint16_t FLIC_TYPE_FLC = 0xAF12;
inline constexpr uint16_t FLI_MAX_WIDTH = 320;
inline constexpr uint16_t FLI_MAX_HEIGHT = 200;
inline constexpr uint16_t FLC_DEPTH = 8;
inline constexpr uint16_t FLIC_WRITTEN_FLAGS = 3;  // flags field of every header the filter writes

// Header field offsets.
inline constexpr uint32_t FLIC_OFS_SIZE = 0;
inline constexpr uint32_t FLIC_OFS_TYPE = 4;
inline constexpr uint32_t FLIC_OFS_FRAMES = 6;
inline constexpr uint32_t FLIC_OFS_WIDTH = 8;
inline constexpr uint32_t FLIC_OFS_HEIGHT = 10;
inline constexpr uint32_t FLIC_OFS_DEPTH = 12;
inline constexpr uint32_t FLIC_OFS_FLAGS = 14;
inline constexpr uint32_t FLIC_OFS_SPEED = DELAY_FIELD_OFFSET;
inline constexpr uint32_t FLIC_OFS_FIRST_FRAME = 80;
inline constexpr uint32_t FLIC_OFS_SECOND_FRAME = 84;

// Frame header and chunk header field offsets.
inline constexpr uint32_t FLIC_FRAME_OFS_SIZE = 0;
inline constexpr uint32_t FLIC_FRAME_OFS_TYPE = 4;
inline constexpr uint32_t FLIC_FRAME_OFS_CHUNKS = 6;
inline constexpr uint32_t FLIC_CHUNK_OFS_SIZE = 0;
inline constexpr uint32_t FLIC_CHUNK_OFS_TYPE = 4;

// Frame types.
inline constexpr uint16_t FLIC_FRAME_TYPE = 0xF1FA;
inline constexpr uint16_t FLIC_PREFIX_TYPE = 0xF100;

// Chunk types.
inline constexpr uint16_t FLIC_CHUNK_COLOR_256 = 4;
inline constexpr uint16_t FLIC_CHUNK_DELTA_FLC = 7;
inline constexpr uint16_t FLIC_CHUNK_COLOR_64 = 11;
inline constexpr uint16_t FLIC_CHUNK_DELTA_FLI = 12;
inline constexpr uint16_t FLIC_CHUNK_BLACK = 13;
inline constexpr uint16_t FLIC_CHUNK_BYTE_RUN = 15;
inline constexpr uint16_t FLIC_CHUNK_FLI_COPY = 16;
inline constexpr uint16_t FLIC_CHUNK_PSTAMP = 18;

// DELTA_FLC line opcodes: the top two bits tell the kind of word.
inline constexpr uint16_t FLIC_OPCODE_KIND_MASK = 0xC000;  // 00: the word is the packet count
inline constexpr uint16_t FLIC_OPCODE_INVALID = 0x4000;
inline constexpr uint16_t FLIC_OPCODE_LAST_PIXEL = 0x8000;  // low byte is the row's last pixel
inline constexpr uint16_t FLIC_OPCODE_SKIP = 0xC000;        // minus the number of rows to skip
// Packet limits of the row codings, for their coders.
inline constexpr uint32_t FLIC_DELTA_MAX_PACKET_WORDS = 127;  // words of one literal or run packet
inline constexpr uint32_t FLIC_DELTA_MAX_SKIP = 255;          // a packet's skip byte
inline constexpr uint32_t FLIC_DELTA_MAX_PACKETS =
    0x3FFF;  // a packet-count word keeps its top bits 00
inline constexpr uint32_t FLIC_DELTA_FLI_MAX_PACKETS = 255;  // a DELTA_FLI line's packet-count byte
inline constexpr uint32_t FLIC_BYTE_RUN_MAX_PACKET = 127;    // bytes of one run or literal packet
inline constexpr uint32_t FLIC_BYTE_RUN_MAX_ROW_PACKETS = 255;  // what a row's count byte holds

// A colour packet's skip byte and count byte.
inline constexpr uint32_t FLIC_COLOR_PACKET_HEADER = 2;

// Postage stamp.
inline constexpr uint16_t FLIC_STAMP_MAX_WIDTH = 100;
inline constexpr uint16_t FLIC_STAMP_MAX_HEIGHT = 63;
inline constexpr uint32_t FLIC_STAMP_FIELDS_SIZE = 12;  // height .. sub-chunk type
// Stamp field offsets after the PSTAMP chunk header.
inline constexpr uint32_t FLIC_STAMP_OFS_HEIGHT = 0;
inline constexpr uint32_t FLIC_STAMP_OFS_WIDTH = 2;
inline constexpr uint32_t FLIC_STAMP_OFS_XLATE = 4;     // colour translation kind
inline constexpr uint32_t FLIC_STAMP_OFS_SUB_SIZE = 6;  // the sub-chunk's size, its header included
inline constexpr uint32_t FLIC_STAMP_OFS_SUB_TYPE = 10;
// The stamp's sub-chunk is a BYTE_RUN or FLI_COPY chunk of its pixels, or
// this type: a colour translation of the file's first BYTE_RUN chunk.
inline constexpr uint16_t FLIC_STAMP_TRANSLATED = 18;
inline constexpr uint32_t FLIC_STAMP_CHUNK_EXTRA = 18;  // chunk header + stamp fields
inline constexpr int32_t FLIC_CUBE_ENTRIES = 216;

// Sizes of the pieces every writer relies on.
inline constexpr uint32_t FLIC_COLOR_CHUNK_SIZE = 778;  // one packet of 256 colours
inline constexpr uint32_t FLIC_FRAME_OVERHEAD = 800;    // frame header + COLOR_256 + chunk header
inline constexpr uint16_t FLIC_RAW_FRAME_CHUNKS = 2;    // a raw frame's COLOR_256 and FLI_COPY
inline constexpr uint16_t FLIC_STAMP_CHUNKS = 1;        // the PSTAMP chunk a first frame may add
inline constexpr uint32_t FLIC_PALETTE_ENTRIES = 256;
inline constexpr uint32_t FLIC_RGB_TABLE_SIZE = 768;
inline constexpr uint32_t FLIC_HOST_TABLE_SIZE = HOST_COLOR_TABLE_SIZE;

// A decoder state's read limit when nothing bounds it.
inline constexpr uint32_t FLIC_NO_READ_LIMIT = UINT32_MAX;

// The header update: the size changes by the delta (at 32 bits, so that a
// negative delta of ADD takes bytes away), and a patch, when given, then
// sets the fields it carries, its frame count among them.
inline constexpr int32_t FLIC_UPDATE_ADD = 4;     // size + delta, frames + 1, then the patch
inline constexpr int32_t FLIC_UPDATE_SHRINK = 6;  // size - delta, frames - 1, then the patch
inline constexpr int32_t FLIC_UPDATE_SIZE = 7;    // size + delta only; no patch
