# The tool's sources but main() and the commands, one list per folder:
# base/ needs none of the others (but the files library's words for system
# errors), transform/, files/ and filter/ need base/, media/ needs base/,
# transform/ and files/. files/ is the tool's outputs on the files library
# (../files), which libflic shares. For the tool's build (cli/CMakeLists.txt)
# and, the readers alone, for the fuzz project.
set(FLIC_CLI_BASE
  base/Args.cpp base/Colour.cpp base/Geometry.cpp base/Image.cpp base/Json.cpp base/Messages.cpp
  base/PageList.cpp base/WorkerPool.cpp)
set(FLIC_CLI_TRANSFORM
  transform/Montage.cpp transform/PictureOps.cpp transform/PagePlan.cpp transform/Resample.cpp)
set(FLIC_CLI_FILES files/FileOps.cpp files/StdinInput.cpp)
set(FLIC_CLI_MEDIA
  media/AnimatedImages.cpp media/Apng.cpp media/ApngWrite.cpp media/Canvas.cpp media/RgbCanvas.cpp media/DeflateJoin.cpp media/FrameTiming.cpp
  media/GifDrawing.cpp media/GifLzw.cpp media/GifPipeline.cpp media/GifRead.cpp media/GifWrite.cpp
  media/PageImages.cpp media/PaletteFiles.cpp media/PictureKind.cpp media/Png.cpp media/PngEncode.cpp media/PngPipeline.cpp
  media/PngStream.cpp media/Quantize.cpp)
set(FLIC_CLI_FILTER
  filter/FilterLib.cpp filter/FlicHost.cpp filter/Inspection.cpp filter/PageLoad.cpp
  filter/ResultMessage.cpp filter/SamePages.cpp)
# The GIF and PNG readers with what they need (on giflib, libpng and the
# kernel's bitmap limit), which the fuzz targets gif and png run.
set(FLIC_CLI_READERS base/Messages.cpp media/GifRead.cpp media/Png.cpp)
