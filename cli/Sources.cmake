# The tool's sources but main() and the commands, one list per folder:
# base/ needs none of the others, files/ and filter/ need base/, media/ needs
# base/ and files/. For the tool's build (cli/CMakeLists.txt) and, the
# readers alone, for the fuzz project.
set(FLIC_CLI_BASE
  base/Args.cpp base/Image.cpp base/Json.cpp base/Messages.cpp base/PageList.cpp base/WorkerPool.cpp)
set(FLIC_CLI_FILES
  files/FileLock.cpp files/FileMetadata.cpp files/FileOps.cpp files/StdinInput.cpp files/TempFile.cpp)
set(FLIC_CLI_MEDIA
  media/DeflateJoin.cpp media/GifLzw.cpp media/GifPipeline.cpp media/GifRead.cpp media/GifWrite.cpp
  media/PageImages.cpp media/Png.cpp media/PngEncode.cpp media/PngPipeline.cpp media/PngStream.cpp
  media/Quantize.cpp)
set(FLIC_CLI_FILTER
  filter/FilterLib.cpp filter/FlicHost.cpp filter/Inspection.cpp filter/PageLoad.cpp
  filter/ResultMessage.cpp filter/SamePages.cpp)
# The GIF and PNG readers with what they need (on giflib, libpng and the
# kernel's bitmap limit), which the fuzz targets gif and png run.
set(FLIC_CLI_READERS base/Messages.cpp media/GifRead.cpp media/Png.cpp)
