# The host kernel's sources, for every build that compiles the kernel.
set(MORVIX_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/Bitmap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BitmapRecord.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ColorReduce.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Faults.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileBlocks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileTable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileVersion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FileWindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Resample.cpp)
