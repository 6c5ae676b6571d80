# The filter's sources, for every build that compiles the filter: the entry
# points and the tools in their three rooms (read/, write/, edit/).
set(FLIC_FILTER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Flic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlicSave.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlicTool/read/ChunkReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlicTool/read/Delta.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlicTool/read/FileIo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlicTool/read/FileVersion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlicTool/read/Frames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlicTool/read/FullFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlicTool/read/Header.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlicTool/read/Palette.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlicTool/read/StampRead.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlicTool/read/Walk.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlicTool/write/ByteBuffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlicTool/write/ByteRunEncode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlicTool/write/ByteRunSmallest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlicTool/write/CompactFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlicTool/write/DeltaEncode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlicTool/write/DeltaFliEncode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlicTool/write/DeltaSearch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlicTool/write/DeltaSmallest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlicTool/write/NewFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlicTool/write/RawFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlicTool/write/StampWrite.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlicTool/write/WritePrimitives.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlicTool/write/Writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlicTool/edit/Append.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlicTool/edit/Edit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlicTool/edit/Insert.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlicTool/edit/Remove.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlicTool/edit/Replace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlicTool/edit/SaveSequence.cpp)

# The read-only inspection of a file's structure, which the tool links beside
# the filter: its walk and the names it prints.
set(FLIC_INSPECT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/FlicInspect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FlicInspectNames.cpp)
